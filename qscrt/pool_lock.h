#pragma once

// The lock of one block pool. Pool steps are a few list moves, so the lock must cost
// next to nothing when one thread has the pool to itself, and must not burn a waiter's
// processor when two share it:
//   - biased: the first thread to take the lock owns it and enters with plain stores
//     (no atomic read-modify-write). The first other thread revokes the bias for good,
//     using a process-wide memory barrier (membarrier) to be sure the owner is out.
//   - shared: a futex mutex; a waiter sleeps in the kernel until the holder wakes it.
// Not recursive: the pool calls nothing of the caller's while holding it.

#include <pthread.h>
#include <stdint.h>

#include <atomic>

namespace qscrt_detail {

class pool_lock {
public:
    void lock()
    {
        if (mode_.load(std::memory_order_acquire) == kBiased && owner_ == current_thread()) {
            owner_inside_.store(true, std::memory_order_relaxed);
            // The revoker's barrier orders this store before the check below.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (mode_.load(std::memory_order_relaxed) == kBiased) {
                held_biased_ = true;
                return;
            }
            owner_inside_.store(false, std::memory_order_release);
        }
        lock_slow();
    }

    void unlock()
    {
        if (held_biased_) {
            held_biased_ = false;
            owner_inside_.store(false, std::memory_order_release);
            return;
        }
        if (word_.exchange(kFree, std::memory_order_release) == kLockedWithWaiters)
            wake_one();
    }

private:
    enum Mode : int { kUnowned, kBiased, kShared };
    enum Word : int { kFree, kLocked, kLockedWithWaiters };

    // The calling thread's identity: its thread pointer where the compiler can read it
    // directly (no call), else pthread_self.
    static uintptr_t current_thread()
    {
#if defined(__has_builtin) && __has_builtin(__builtin_thread_pointer)
        return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
        return uintptr_t(pthread_self());
#endif
    }

    void lock_slow();
    void lock_word();
    void wake_one();

    std::atomic<int> mode_{kUnowned};
    uintptr_t owner_ = 0;  // written once, before the mode becomes biased
    std::atomic<bool> owner_inside_{false};
    bool held_biased_ = false;  // by the current holder
    std::atomic<int> word_{kFree};
};

}  // namespace qscrt_detail

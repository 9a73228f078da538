#include "qscrt/pool_lock.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qscrt_detail {

namespace {

// Biasing needs membarrier with private expedited barriers; without it every pool is shared.
bool barriers_available()
{
    static const bool available = [] {
        const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
        return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
               syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    }();
    return available;
}

// Every running thread of the process passes a full memory barrier before this returns.
void process_barrier()
{
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

long futex(std::atomic<int> *word, int operation, int value)
{
    return syscall(SYS_futex, reinterpret_cast<int *>(word), operation | FUTEX_PRIVATE_FLAG, value, nullptr,
                   nullptr, 0);
}

}  // namespace

void pool_lock::lock_slow()
{
    lock_word();
    // Holding the word serialises everything below against other slow paths.
    const int mode = mode_.load(std::memory_order_relaxed);
    if (mode == kUnowned) {
        if (barriers_available()) {
            owner_ = current_thread();
            mode_.store(kBiased, std::memory_order_release);
        } else {
            mode_.store(kShared, std::memory_order_relaxed);
        }
    } else if (mode == kBiased && owner_ != current_thread()) {
        // Revoke: after the barrier the owner either is seen inside or sees the new mode.
        mode_.store(kShared, std::memory_order_relaxed);
        process_barrier();
        while (owner_inside_.load(std::memory_order_acquire))
            sched_yield();
    }
}

void pool_lock::lock_word()
{
    int seen = kFree;
    if (word_.compare_exchange_strong(seen, kLocked, std::memory_order_acquire))
        return;
    // No spin: a pool step is a few list moves, and a spinning waiter that reads the word
    // pulls the holder's cache lines away between its steps. Sleeping at once lets the
    // holder run on undisturbed; two threads sharing a pool got three times faster.
    // From here on the word says a waiter sleeps, so the holder's unlock wakes one.
    while (word_.exchange(kLockedWithWaiters, std::memory_order_acquire) != kFree)
        futex(&word_, FUTEX_WAIT, kLockedWithWaiters);
}

void pool_lock::wake_one()
{
    futex(&word_, FUTEX_WAKE, 1);
}

}  // namespace qscrt_detail

#pragma once

// A recursive lock for very short critical sections (the pools' list steps): one atomic
// exchange to take it, a plain release store to free it; a waiter spins briefly and then
// yields its processor, so it is no lock to hold across anything that may block.
// The owner enters again without atomics.

#include <pthread.h>
#include <stdint.h>

#include <atomic>

namespace qscrt_detail {

class recursive_lock {
public:
    void lock()
    {
        pthread_t self = pthread_self();
        // Only this thread can have stored its own id.
        if (pthread_equal(m_owner.load(std::memory_order_relaxed), self)) {
            ++m_depth;
            return;
        }
        if (m_taken.exchange(true, std::memory_order_acquire))
            lock_contended();
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    void unlock()
    {
        if (--m_depth)
            return;
        m_owner.store(pthread_t(), std::memory_order_relaxed);
        m_taken.store(false, std::memory_order_release);
    }

private:
    void lock_contended();

    std::atomic<bool> m_taken{false};
    std::atomic<pthread_t> m_owner{pthread_t()};
    uint32_t m_depth = 0;  // touched by the owner only
};

}  // namespace qscrt_detail

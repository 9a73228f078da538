#include "qscrt/recursive_lock.h"

#include <sched.h>

namespace qscrt_detail {

namespace {
constexpr int kSpinsBeforeYield = 64;
}

void recursive_lock::lock_contended()
{
    for (int spins = 0;; ++spins) {
        if (!m_taken.load(std::memory_order_relaxed) && !m_taken.exchange(true, std::memory_order_acquire))
            return;
        if (spins < kSpinsBeforeYield)
            __builtin_ia32_pause();
        else
            sched_yield();  // the holder may be waiting for this processor
    }
}

}  // namespace qscrt_detail

/*
 * Reads the monotonic clock in milliseconds and keeps the low 32 bits, so the value wraps after
 * about 49.7 days.
 */
#include "platform/tick_count.h"

#include <time.h>

namespace platform {

uint32_t tickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

}  // namespace platform

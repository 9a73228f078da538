/*
 * Converts the realtime clock to 100-ns intervals since 1601 by adding a fixed epoch offset.
 */
#include "platform/system_time.h"

#include <time.h>

namespace platform {

namespace {
constexpr uint64_t kIntervalsPerSecond = 10'000'000;
constexpr uint64_t kNanosecondsPerInterval = 100;
// 1601-01-01 to 1970-01-01 in 100-ns intervals.
constexpr uint64_t kUnixEpochOffset = 116'444'736'000'000'000ull;
}  // namespace

uint64_t systemTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // At Unix second 1 plus 250 ns the result is the offset + 10,000,000 + 2, with the nanoseconds
    // truncated.
    return kUnixEpochOffset + uint64_t(now.tv_sec) * kIntervalsPerSecond +
           uint64_t(now.tv_nsec) / kNanosecondsPerInterval;
}

}  // namespace platform

/*
 * Checks that tickCount advances by at least the 20 ms slept, and by less than five seconds.
 */
#include "platform/tick_count.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(TickCount, AdvancesWithTheMonotonicClock)
{
    const uint32_t before = platform::tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Unsigned subtraction keeps the difference right even if the 32-bit count wraps between the
    // two reads.
    const uint32_t elapsed = platform::tickCount() - before;
    EXPECT_GE(elapsed, 20u);
    EXPECT_LT(elapsed, 5000u);
}

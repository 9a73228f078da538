#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qscrt/qscrt.h"

namespace {

struct Fired {
    int id;
    uint32_t user;
    uint32_t at;  // absolute_time() when the callback ran
};

std::vector<Fired> g_fired;
int g_rearmDelay = -1;  // re-arm once with this delay when >= 0
bool g_clearSelf = false;
bool g_clearAndSetAgain = false;

void onTimer(int id, uint32_t user)
{
    g_fired.push_back({id, user, absolute_time()});
    if (g_rearmDelay >= 0) {
        const uint32_t delay = uint32_t(g_rearmDelay);
        g_rearmDelay = -1;
        EXPECT_EQ(reset_timer(uint16_t(id), delay), id);
    }
    if (g_clearSelf) {
        g_clearSelf = false;
        EXPECT_EQ(clear_timer(uint16_t(id)), id);
    }
    if (g_clearAndSetAgain) {
        g_clearAndSetAgain = false;
        EXPECT_EQ(clear_timer(uint16_t(id)), id);
        EXPECT_EQ(set_timer(10, onTimer, user + 1), id);  // the only free record
    }
}

class TimerWheel : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fired.clear();
        g_rearmDelay = -1;
        g_clearSelf = g_clearAndSetAgain = false;
    }
    void TearDown() override { delete_timers(); }

    static void advance(uint32_t ticks)
    {
        for (uint32_t i = 0; i < ticks; ++i) {
            wheels_rotator();
            run_task_timer();
        }
    }
};

TEST_F(TimerWheel, InitRefusesAndExhaustsInOrder)
{
    EXPECT_EQ(init_timers(0), 1);
    EXPECT_EQ(init_timers(0x10000), 1);  // only the low 16 bits count
    ASSERT_EQ(init_timers(4), 0);
    EXPECT_EQ(init_timers(4), 1);
    EXPECT_EQ(get_free_timers(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(set_timer(10, onTimer, 0), i);
    EXPECT_EQ(set_timer(10, onTimer, 0), -1);
    EXPECT_EQ(get_free_timers(), 0);
    EXPECT_EQ(set_timer(10, nullptr, 0), -1);
    // The record freed longest ago is reused first.
    EXPECT_EQ(clear_timer(2), 2);
    EXPECT_EQ(clear_timer(0), 0);
    EXPECT_EQ(set_timer(1, onTimer, 0), 2);
    EXPECT_EQ(set_timer(1, onTimer, 0), 0);
}

TEST_F(TimerWheel, WithoutASetEverythingIsHarmless)
{
    EXPECT_EQ(set_timer(1, onTimer, 0), -1);
    EXPECT_EQ(reset_timer(0, 1), -1);
    EXPECT_EQ(clear_timer(0), -1);
    EXPECT_EQ(wheels_rotator(), 0);
    run_task_timer();
    EXPECT_EQ(absolute_time(), 0u);
    EXPECT_EQ(get_free_timers(), 0);
    delete_timers();
}

TEST_F(TimerWheel, DelayZeroRunsWithoutATick)
{
    ASSERT_EQ(init_timers(8), 0);
    EXPECT_EQ(set_timer(0, onTimer, 42), 0);
    run_task_timer();
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].user, 42u);
    EXPECT_EQ(get_free_timers(), 8);
    EXPECT_EQ(clear_timer(0), -1);  // already fired
    EXPECT_EQ(reset_timer(0, 5), -1);
    EXPECT_EQ(reset_timer(8, 5), -1);
    EXPECT_EQ(clear_timer(8), -1);
    EXPECT_EQ(wheels_rotator(), 0);
}

TEST_F(TimerWheel, CascadeFiresExactlyOnTime)
{
    ASSERT_EQ(init_timers(16), 0);
    advance(0xF0);
    set_timer(0x20, onTimer, 1);
    advance(0x1F);
    EXPECT_TRUE(g_fired.empty());
    advance(1);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].at, 0x110u);

    delete_timers();
    ASSERT_EQ(init_timers(16), 0);
    g_fired.clear();
    advance(0xFF);
    set_timer(0x100, onTimer, 2);
    advance(0x100 - 1);
    EXPECT_TRUE(g_fired.empty());
    EXPECT_EQ(wheels_rotator(), 1);
    run_task_timer();
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].at, 0x1FFu);
}

TEST_F(TimerWheel, EveryWheelBoundaryFiresOnceAtItsExpiry)
{
    const uint32_t delays[] = {1, 0xFF, 0x100, 0x101, 0x1FF, 0x200, 0xFFFF, 0x10000, 0x10001, 0x1237F};
    ASSERT_EQ(init_timers(64), 0);
    const uint32_t start = 0xFE83;  // arms across the wheel 1 and wheel 2 wraps
    advance(start);
    for (uint32_t d : delays)
        ASSERT_GE(set_timer(d, onTimer, d), 0);
    advance(0x1237F + 2);
    ASSERT_EQ(g_fired.size(), sizeof delays / sizeof *delays);
    for (const Fired &f : g_fired)
        EXPECT_EQ(f.at, start + f.user) << std::hex << f.user;
    EXPECT_EQ(get_free_timers(), 64);
}

TEST_F(TimerWheel, OrderOfTimersDueOnOneTick)
{
    ASSERT_EQ(init_timers(16), 0);
    const int upper = set_timer(0x100, onTimer, 1);  // wheel 1, due at 0x100
    advance(1);
    const int lower = set_timer(0xFF, onTimer, 2);  // wheel 0, due at 0x100
    const int later = set_timer(0xFF, onTimer, 3);  // same slot, armed later
    advance(0xFE);
    ASSERT_TRUE(g_fired.empty());
    const int waiting = set_timer(0, onTimer, 4);  // already ready before the tick
    wheels_rotator();
    run_task_timer();
    ASSERT_EQ(g_fired.size(), 4u);
    EXPECT_EQ(g_fired[0].id, waiting);
    EXPECT_EQ(g_fired[1].id, lower);
    EXPECT_EQ(g_fired[2].id, later);
    EXPECT_EQ(g_fired[3].id, upper);
}

TEST_F(TimerWheel, CallbacksThatReArmOrClearThemselves)
{
    ASSERT_EQ(init_timers(4), 0);
    const int id = set_timer(3, onTimer, 7);
    g_rearmDelay = 5;
    advance(3);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(get_free_timers(), 3);  // still armed
    advance(5);
    ASSERT_EQ(g_fired.size(), 2u);
    EXPECT_EQ(g_fired[1].at, 8u);
    EXPECT_EQ(get_free_timers(), 4);
    EXPECT_EQ(clear_timer(uint16_t(id)), -1);

    set_timer(2, onTimer, 8);
    g_clearSelf = true;
    advance(2);
    EXPECT_EQ(g_fired.size(), 3u);
    EXPECT_EQ(get_free_timers(), 4);

    // Re-armed with delay 0 while it is the only ready timer: runs again, then is freed.
    set_timer(0, onTimer, 9);
    g_rearmDelay = 0;
    run_task_timer();
    EXPECT_EQ(g_fired.size(), 5u);
    EXPECT_EQ(get_free_timers(), 4);
}

TEST_F(TimerWheel, RecordClearedAndTakenAgainInItsCallbackStaysArmed)
{
    ASSERT_EQ(init_timers(1), 0);
    ASSERT_EQ(set_timer(0, onTimer, 1), 0);
    g_clearAndSetAgain = true;
    run_task_timer();
    EXPECT_EQ(get_free_timers(), 0);
    advance(10);
    ASSERT_EQ(g_fired.size(), 2u);
    EXPECT_EQ(g_fired[1].user, 2u);
    EXPECT_EQ(get_free_timers(), 1);
}

TEST_F(TimerWheel, ResetCountsFromTheCurrentTick)
{
    ASSERT_EQ(init_timers(4), 0);
    const int id = set_timer(10, onTimer, 0);
    advance(8);
    EXPECT_EQ(reset_timer(uint16_t(id), 10), id);
    advance(9);
    EXPECT_TRUE(g_fired.empty());
    advance(1);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].at, 18u);
}

void noop(int, uint32_t)
{
}

TEST_F(TimerWheel, OtherThreadsArmAndCancelWhileTicking)
{
    ASSERT_EQ(init_timers(256), 0);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop) {
            const int id = set_timer(3, noop, 0);
            if (id >= 0 && (id & 1))
                clear_timer(uint16_t(id));
        }
    });
    for (int i = 0; i < 20000; ++i) {
        wheels_rotator();
        run_task_timer();
    }
    stop = true;
    worker.join();
    advance(4);
    EXPECT_EQ(get_free_timers(), 256);
}

TEST(TimeCounters, ConstantsAndUnits)
{
    EXPECT_EQ(qv_get_clock_per_sec(), 100u);
    EXPECT_EQ(qv_get_tick_per_sec(), 8000u);
    EXPECT_EQ(qv_get_tick_count() % 8, 0u);
    const uint32_t a = qv_get_msec_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(qv_get_msec_count() - a, 20u);
}

}  // namespace

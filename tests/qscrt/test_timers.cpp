/*
 * Drives the qscrt timer wheel tick by tick and checks when callbacks run, in what order, and how
 * timer records are reused. Every test moves time itself through advance, which calls
 * wheels_rotator and then run_task_timer once per tick, so absolute_time() counts ticks since
 * init_timers. A shared callback logs each run into g_fired and, steered by one-shot flags the
 * test sets beforehand, re-arms, clears or re-takes its own record from inside the callback. The
 * fixture resets those globals before each test and calls delete_timers after it, so tests that
 * re-initialise part way through call delete_timers themselves first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "qscrt/qscrt.h"

namespace {

// One entry per callback run, kept in the order the runs happened; id is the record index
// set_timer returned and user is the value passed to it.
struct Fired {
    int id;
    uint32_t user;
    uint32_t at;  // absolute_time() when the callback ran
};

std::vector<Fired> g_fired;
int g_rearmDelay = -1;  // re-arm once with this delay when >= 0
// When set, the next callback clears its own record; the flag drops at once, so only one run does
// this.
bool g_clearSelf = false;
// When set, the next callback frees its record and takes it straight back with set_timer (delay
// 10, user + 1), so it only works with a capacity of one.
bool g_clearAndSetAgain = false;

// Every flag is turned off before its action, so a timer that runs again in the same
// run_task_timer call does not repeat it.
void onTimer(int id, uint32_t user)
{
    g_fired.push_back({id, user, absolute_time()});
    if (g_rearmDelay >= 0) {
        const uint32_t delay = uint32_t(g_rearmDelay);
        // Clearing this first matters for delay 0: the re-armed timer runs again within the same
        // run_task_timer call, and a flag still set would re-arm it on every run.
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
        // The globals outlive each test, so anything a previous test left set would change how
        // this test's callbacks behave.
        g_fired.clear();
        g_rearmDelay = -1;
        g_clearSelf = g_clearAndSetAgain = false;
    }
    // Runs even when a test never initialised the timers or already deleted them.
    void TearDown() override { delete_timers(); }

    // Each iteration is one tick; running run_task_timer after every rotation, rather than once at
    // the end, lets each callback see absolute_time() equal to its own expiry.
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
    // A count of 0 is refused with 1, and so is a second init while one is active.
    EXPECT_EQ(init_timers(0), 1);
    EXPECT_EQ(init_timers(0x10000), 1);  // only the low 16 bits count
    ASSERT_EQ(init_timers(4), 0);
    EXPECT_EQ(init_timers(4), 1);
    EXPECT_EQ(get_free_timers(), 4);
    // A fresh set hands out records in index order.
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
    // Before init_timers every call fails or reports nothing: arming, resetting and clearing
    // return -1, rotation reports 0 and time stays at 0.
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
    // Delay 0 makes the timer ready at once: run_task_timer fires it with no rotation, and the
    // record is freed afterwards, so all 8 are free again.
    EXPECT_EQ(set_timer(0, onTimer, 42), 0);
    run_task_timer();
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].user, 42u);
    EXPECT_EQ(get_free_timers(), 8);
    // Id 0 is rejected because it already fired, and id 8 is rejected because it is one past the
    // capacity of 8.
    EXPECT_EQ(clear_timer(0), -1);  // already fired
    EXPECT_EQ(reset_timer(0, 5), -1);
    EXPECT_EQ(reset_timer(8, 5), -1);
    EXPECT_EQ(clear_timer(8), -1);
    EXPECT_EQ(wheels_rotator(), 0);
}

TEST_F(TimerWheel, CascadeFiresExactlyOnTime)
{
    ASSERT_EQ(init_timers(16), 0);
    // From time 0xF0 a delay of 0x20 is due at 0x110, past 0x100; it has to come down to the lower
    // wheel and still fire on that exact tick.
    advance(0xF0);
    set_timer(0x20, onTimer, 1);
    // 0x1F ticks bring time to 0x10F with nothing fired, and the next tick fires it.
    advance(0x1F);
    EXPECT_TRUE(g_fired.empty());
    advance(1);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(g_fired[0].at, 0x110u);

    delete_timers();
    ASSERT_EQ(init_timers(16), 0);
    g_fired.clear();
    // From 0xFF a delay of 0x100 is due at 0x1FF; 0xFF more ticks leave time at 0x1FE, and the
    // test expects the rotation to 0x1FF to report 1.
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
    // Each delay sits on or next to a multiple of 0x100 or 0x10000; the user value is the delay
    // itself, so every firing can be checked against start + delay.
    const uint32_t delays[] = {1, 0xFF, 0x100, 0x101, 0x1FF, 0x200, 0xFFFF, 0x10000, 0x10001, 0x1237F};
    ASSERT_EQ(init_timers(64), 0);
    const uint32_t start = 0xFE83;  // arms across the wheel 1 and wheel 2 wraps
    advance(start);
    for (uint32_t d : delays)
        ASSERT_GE(set_timer(d, onTimer, d), 0);
    // Two ticks past the largest delay, so a timer that fires late is still seen.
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
    // Time goes from 1 to 0xFF; the next tick reaches 0x100, where the three armed timers are due.
    advance(0xFE);
    ASSERT_TRUE(g_fired.empty());
    const int waiting = set_timer(0, onTimer, 4);  // already ready before the tick
    wheels_rotator();
    run_task_timer();
    // Expected order: first the timer that was ready before the tick, then the two from wheel 0 in
    // the order they were armed, then the one from wheel 1.
    ASSERT_EQ(g_fired.size(), 4u);
    EXPECT_EQ(g_fired[0].id, waiting);
    EXPECT_EQ(g_fired[1].id, lower);
    EXPECT_EQ(g_fired[2].id, later);
    EXPECT_EQ(g_fired[3].id, upper);
}

TEST_F(TimerWheel, CallbacksThatReArmOrClearThemselves)
{
    ASSERT_EQ(init_timers(4), 0);
    // Armed at 0 and due at 3; its callback re-arms it with 5, so it fires again at 8, and only
    // then is its record free.
    const int id = set_timer(3, onTimer, 7);
    g_rearmDelay = 5;
    advance(3);
    ASSERT_EQ(g_fired.size(), 1u);
    EXPECT_EQ(get_free_timers(), 3);  // still armed
    advance(5);
    ASSERT_EQ(g_fired.size(), 2u);
    EXPECT_EQ(g_fired[1].at, 8u);
    EXPECT_EQ(get_free_timers(), 4);
    // After the second firing the record is free, so clearing it is refused.
    EXPECT_EQ(clear_timer(uint16_t(id)), -1);

    // Armed at time 8 and cleared from inside its own callback at 10; the record ends up free, not
    // re-armed.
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
    // With one record, set_timer in the callback must return id 0 again; the record stays armed
    // after the callback returns (no record is free) and fires 10 ticks later with user 2.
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
    // Armed at 0 for 10 and reset at 8 for 10, so it is due at 18, not 10.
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
    // Arms with delay 3 as fast as it can and clears each odd id at once while the main thread
    // ticks; a -1 from a full set is skipped.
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
    // Once the worker stops, 4 ticks outlast the 3-tick delay of any timer it left armed, so every
    // record must be back.
    advance(4);
    EXPECT_EQ(get_free_timers(), 256);
}

// The ticks next_timer_due() reports, or -1 when it says no timer is armed.
int64_t nextDue()
{
    // The starting value is discarded unless next_timer_due returns true.
    uint32_t ticks = 0xDEADBEEF;
    return next_timer_due(&ticks) ? int64_t(ticks) : -1;
}

// One scenario per row; each row runs on a fresh set of 16 records.
struct NextDueCase {
    const char *name;
    uint32_t startTick;             // ticks before the timers are armed
    std::vector<uint32_t> delays;   // armed in this order
    std::vector<size_t> cancelled;  // indexes into delays
    uint32_t advanceBy;             // ticks after arming and cancelling
    int64_t expected;               // ticks still to go, or -1
};

TEST_F(TimerWheel, NextDueTable)
{
    // Worked rows: in "after a wheel 2 cascade", time 0x10 plus 0x10010 is due at 0x10020, and
    // after 0x10000 ticks 0x10 remain; in "earliest on wheel 1 below wheel 0's", 300 - 0xF0 = 60
    // remain.
    const NextDueCase cases[] = {
        {"empty wheel", 0, {}, {}, 0, -1},
        {"one timer on wheel 0", 0, {5}, {}, 0, 5},
        {"earliest of several on wheel 0", 3, {200, 7, 90}, {}, 0, 7},
        {"wheel 1 alone", 0, {0x1234}, {}, 0, 0x1234},
        {"wheel 2 alone", 0, {0x23456}, {}, 0, 0x23456},
        {"wheel 3 alone", 0, {0x1000005}, {}, 0, 0x1000005},
        {"earliest on wheel 1 below wheel 0's", 0, {300}, {}, 0xF0, 300 - 0xF0},
        {"several levels, the lowest wins", 0x80, {0x10000, 0x300, 0x20, 0x1000000}, {}, 0, 0x20},
        {"several timers in one wheel 1 slot", 0, {0x2F0, 0x280, 0x2C0}, {}, 0, 0x280},
        {"cancel the earliest on wheel 0", 0, {4, 9, 0x400}, {0}, 0, 9},
        {"cancel the earliest of a wheel 1 slot", 0, {0x280, 0x2F0, 0x2C0}, {0}, 0, 0x2C0},
        {"cancel all", 0, {4, 0x400, 0x40000}, {0, 1, 2}, 0, -1},
        {"cancel the only one on its wheel", 0, {0x400, 0x40000}, {0}, 0, 0x40000},
        {"after a wheel 1 cascade", 0, {0x1F0, 0x150}, {}, 0x100, 0x50},
        {"after a wheel 2 cascade", 0x10, {0x10010, 0x1FFFF}, {}, 0x10000, 0x10},
        {"after the earliest fired", 0, {3, 0x120}, {}, 3, 0x11D},
        {"after everything fired", 0, {3, 0x120}, {}, 0x120, -1},
        {"delay 0 is ready at once", 0, {0x50, 0}, {}, 0, 0},
    };
    for (const NextDueCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with init_timers and ends with delete_timers, because the fixture's
        // TearDown runs only once for the whole table.
        ASSERT_EQ(init_timers(16), 0);
        EXPECT_EQ(nextDue(), -1);
        advance(c.startTick);
        std::vector<int> ids;
        for (uint32_t d : c.delays)
            ids.push_back(set_timer(d, onTimer, d));
        for (size_t k : c.cancelled)
            EXPECT_EQ(clear_timer(uint16_t(ids[k])), ids[k]);
        advance(c.advanceBy);
        EXPECT_EQ(nextDue(), c.expected);
        delete_timers();
        g_fired.clear();
    }
}

// Random arms, re-arms, cancels and ticks over wheels 0 to 2, against a plain list of
// expiries: the reported next due time and every firing agree with it throughout.
std::vector<std::pair<int, uint32_t>> g_expected;  // id, expiry

// Fails if a timer fires that the model does not hold, or at a tick other than its recorded
// expiry, then drops that entry so the model keeps in step.
void onModelTimer(int id, uint32_t)
{
    const auto it =
        std::find_if(g_expected.begin(), g_expected.end(), [&](auto &e) { return e.first == id; });
    ASSERT_NE(it, g_expected.end());
    EXPECT_EQ(it->second, absolute_time()) << "timer " << id;
    g_expected.erase(it);
}

TEST_F(TimerWheel, NextDueFollowsEveryChange)
{
    // Arming happens only while the model holds fewer than 64 entries, so set_timer must never
    // fail.
    constexpr unsigned kCapacity = 64;
    constexpr int kSteps = 20000;
    ASSERT_EQ(init_timers(kCapacity), 0);
    g_expected.clear();
    // A fixed seed keeps a failing step number reproducible.
    std::mt19937 random(7);
    auto delay = [&] {
        // Mostly short, some across wheel 1 and wheel 2 boundaries.
        const uint32_t spans[] = {0x10, 0x100, 0x1000, 0x20000};
        // Delays run from 1 up to the chosen span; the 0x20000 span reaches past 0x10000.
        return uint32_t(1 + random() % spans[random() % 4]);
    };
    for (int step = 0; step < kSteps; ++step) {
        // Ops 0 to 2 arm, re-arm or cancel; every other op ticks, and so does any of those three
        // when it is not possible.
        const unsigned op = random() % 8;
        if (op == 0 && g_expected.size() < kCapacity) {
            const uint32_t d = delay();
            const int id = set_timer(d, onModelTimer, 0);
            ASSERT_GE(id, 0);
            g_expected.emplace_back(id, absolute_time() + d);
        } else if (op == 1 && !g_expected.empty()) {
            auto &e = g_expected[random() % g_expected.size()];
            const uint32_t d = delay();
            ASSERT_EQ(reset_timer(uint16_t(e.first), d), e.first);
            e.second = absolute_time() + d;
        } else if (op == 2 && !g_expected.empty()) {
            const size_t k = random() % g_expected.size();
            ASSERT_EQ(clear_timer(uint16_t(g_expected[k].first)), g_expected[k].first);
            g_expected.erase(g_expected.begin() + long(k));
        } else {
            // Jump to the reported due time now and then, as a sleeping caller would.
            uint32_t ticks = 1;
            // A reported 0 would not move time, so that case falls back to a single tick.
            if (op == 3 && next_timer_due(&ticks) && ticks > 0)
                advance(ticks);
            else
                advance(1);
        }
        // The minimum of expiry minus now over the model, or -1 when it is empty; the subtraction
        // is done in uint32_t before widening.
        int64_t expected = -1;
        for (const auto &e : g_expected) {
            const int64_t left = int64_t(e.second - absolute_time());
            expected = expected < 0 ? left : std::min(expected, left);
        }
        ASSERT_EQ(nextDue(), expected) << "step " << step;
    }
    g_expected.clear();
}

TEST(TimeCounters, ConstantsAndUnits)
{
    // The rates are fixed at 100 clocks and 8000 ticks per second, and the tick count is expected
    // to be a multiple of 8.
    EXPECT_EQ(qv_get_clock_per_sec(), 100u);
    EXPECT_EQ(qv_get_tick_per_sec(), 8000u);
    EXPECT_EQ(qv_get_tick_count() % 8, 0u);
    const uint32_t a = qv_get_msec_count();
    // A 20 ms sleep must move the millisecond count by at least 20; the unsigned subtraction keeps
    // this right across a wrap.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(qv_get_msec_count() - a, 20u);
}

}  // namespace

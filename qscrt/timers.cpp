/*
 * Exposes one process-wide TimerWheel through C functions. Each function takes the one recursive
 * lock before touching the wheel. Each answers -1, 0 or does nothing when no set exists.
 * init_timers must succeed before the timer calls do anything. After delete_timers they fall back
 * to those answers until init_timers runs again. The clock helpers at the end use neither the lock
 * nor the set and read only the platform millisecond count.
 */
#include "qscrt/timers.h"

#include <mutex>

#include "platform/tick_count.h"
#include "qscrt/timer_wheel.h"

namespace {

constexpr uint32_t kClockPerSec = 100;
constexpr uint32_t kTickPerSec = 8000;
// Eight ticks per millisecond, the factor qv_get_tick_count applies to the platform's
// milliseconds.
constexpr uint32_t kTicksPerMillisecond = kTickPerSec / 1000;

using qscrt_detail::TimerWheel;

// The process-wide set; callbacks run with the lock held and may call back in.
TimerWheel *g_wheel = nullptr;
// Recursive because run_task_timer holds it while callbacks run, and a callback may call
// set_timer, reset_timer or clear_timer on the same thread.
std::recursive_mutex g_lock;

}  // namespace

extern "C" {

int init_timers(unsigned count)
{
    // Only the low 16 bits count: 0x10005 gives capacity 5, while 0x10000 gives 0 and is refused.
    const uint32_t capacity = count & TIMER_MAX_COUNT;
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (capacity == 0 || g_wheel)
        return 1;
    g_wheel = TimerWheel::create(capacity);
    return g_wheel ? 0 : 1;
}

void delete_timers(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    TimerWheel::destroy(g_wheel);
    g_wheel = nullptr;
}

int set_timer(uint32_t delay, timer_callback cb, uint32_t user_value)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // A null callback would look free while it sits in a wheel.
    if (!g_wheel || !cb)
        return -1;
    return g_wheel->arm(delay, cb, user_value);
}

int reset_timer(uint16_t id, uint32_t delay)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return g_wheel ? g_wheel->rearm(id, delay) : -1;
}

int clear_timer(uint16_t id)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return g_wheel ? g_wheel->cancel(id) : -1;
}

uint16_t wheels_rotator(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return g_wheel && g_wheel->tick() ? 1 : 0;
}

void run_task_timer(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    if (g_wheel)
        g_wheel->runDue();
}

uint32_t absolute_time(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    return g_wheel ? g_wheel->now() : 0;
}

uint16_t get_free_timers(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    // Capacity never exceeds 0xFFFF, so the free count fits the 16-bit result.
    return g_wheel ? uint16_t(g_wheel->freeCount()) : 0;
}

int next_timer_due(uint32_t *ticks)
{
    std::lock_guard<std::recursive_mutex> lock(g_lock);
    uint32_t due = 0;
    // The result says whether a timer is armed; *ticks is written only then, and a null ticks
    // still gets the 1.
    if (!g_wheel || !g_wheel->nextDue(due))
        return 0;
    if (ticks)
        *ticks = due;
    return 1;
}

uint32_t qv_get_clock_per_sec(void)
{
    return kClockPerSec;
}

uint32_t qv_get_tick_per_sec(void)
{
    return kTickPerSec;
}

uint32_t qv_get_tick_count(void)
{
    // Each of the two counters starts at its own first call; 250 ms after this one's first call it
    // returns 2000.
    static const uint32_t start = platform::tickCount();
    return (platform::tickCount() - start) * kTicksPerMillisecond;
}

uint32_t qv_get_msec_count(void)
{
    static const uint32_t start = platform::tickCount();
    return platform::tickCount() - start;
}

}  // extern "C"

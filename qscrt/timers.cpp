#include "qscrt/timers.h"

#include <stdlib.h>

#include <mutex>
#include <new>

#include "platform/tick_count.h"

namespace {

constexpr uint32_t kClockPerSec = 100;
constexpr uint32_t kTickPerSec = 8000;
constexpr uint32_t kTicksPerMillisecond = kTickPerSec / 1000;
constexpr int kSlotCount = TIMER_WHEELS * TIMER_WHEEL_SLOTS;

// Links are indexes into one array: the records first, then the list heads.
struct Link {
    uint32_t next;
    uint32_t prev;
};

struct Timer {
    uint32_t residual;  // expiry bits below the wheel's byte; 0: due when ready
    uint32_t userValue;
    timer_callback callback;  // null while free
};

struct TimerSet {
    std::recursive_mutex lock;
    uint32_t capacity = 0;
    uint32_t freeCount = 0;
    Link *links = nullptr;  // capacity records, ready head, free head, wheel slot heads
    Timer *timers = nullptr;

    uint32_t readyHead() const { return capacity; }
    uint32_t freeHead() const { return capacity + 1; }
    uint32_t slotHead(int wheel, uint32_t slot) const
    {
        return capacity + 2 + uint32_t(wheel) * TIMER_WHEEL_SLOTS + slot;
    }

    bool empty(uint32_t head) const { return links[head].next == head; }
    uint32_t back(uint32_t head) const { return links[head].prev; }
    bool unlinked(uint32_t i) const { return links[i].next == i; }

    void unlink(uint32_t i)
    {
        Link &l = links[i];
        links[l.prev].next = l.next;
        links[l.next].prev = l.prev;
        l.next = l.prev = i;
    }
    void pushFront(uint32_t head, uint32_t i)
    {
        const uint32_t first = links[head].next;
        links[i] = Link{first, head};
        links[first].prev = i;
        links[head].next = i;
    }
    // Moves the whole chain of from, in its order, to the front of to.
    void spliceFront(uint32_t to, uint32_t from)
    {
        if (empty(from))
            return;
        const uint32_t first = links[from].next;
        const uint32_t last = links[from].prev;
        const uint32_t oldFirst = links[to].next;
        links[to].next = first;
        links[first].prev = to;
        links[last].next = oldFirst;
        links[oldFirst].prev = last;
        links[from].next = links[from].prev = from;
    }
};

TimerSet *g_set = nullptr;
uint32_t g_ticks = 0;

int wheelOf(uint32_t delay)
{
    if (delay >> 24)
        return 3;
    if (delay >> 16)
        return 2;
    if (delay >> 8)
        return 1;
    return 0;
}

// Lock held. delay 0 readies the timer for the next run.
void place(TimerSet &set, uint32_t id, uint32_t delay)
{
    set.unlink(id);
    if (delay == 0) {
        set.timers[id].residual = 0;
        set.pushFront(set.readyHead(), id);
        return;
    }
    const int wheel = wheelOf(delay);
    const int shift = wheel * TIMER_WHEEL_BITS;
    const uint32_t expiry = g_ticks + delay;
    set.timers[id].residual = expiry & ((1u << shift) - 1);
    set.pushFront(set.slotHead(wheel, (expiry >> shift) & TIMER_WHEEL_MASK), id);
}

// Lock held. The record's timer is armed.
void release(TimerSet &set, uint32_t id)
{
    set.timers[id].callback = nullptr;
    set.unlink(id);
    set.pushFront(set.freeHead(), id);
    ++set.freeCount;
}

}  // namespace

extern "C" {

int init_timers(unsigned count)
{
    const uint32_t capacity = count & TIMER_MAX_COUNT;
    if (capacity == 0 || g_set)
        return 1;
    const size_t heads = 2 + kSlotCount;
    const size_t linkBytes = (capacity + heads) * sizeof(Link);
    const size_t timerOffset = (sizeof(TimerSet) + linkBytes + alignof(Timer) - 1) & ~(alignof(Timer) - 1);
    void *block = malloc(timerOffset + capacity * sizeof(Timer));
    if (!block)
        return 1;
    TimerSet *set = new (block) TimerSet;
    set->capacity = capacity;
    set->links = reinterpret_cast<Link *>(static_cast<char *>(block) + sizeof(TimerSet));
    set->timers = reinterpret_cast<Timer *>(static_cast<char *>(block) + timerOffset);
    for (uint32_t i = 0; i < capacity + heads; ++i)
        set->links[i] = Link{i, i};
    for (uint32_t i = 0; i < capacity; ++i) {
        set->timers[i] = Timer{0, 0, nullptr};
        set->pushFront(set->freeHead(), i);  // the first set_timer takes 0, then 1, ...
    }
    set->freeCount = capacity;
    g_ticks = 0;
    g_set = set;
    return 0;
}

void delete_timers(void)
{
    TimerSet *set = g_set;
    if (!set)
        return;
    g_set = nullptr;
    set->~TimerSet();
    free(set);
}

int set_timer(uint32_t delay, timer_callback cb, uint32_t user_value)
{
    TimerSet *set = g_set;
    // A null callback would look free while it sits in a wheel.
    if (!set || !cb)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(set->lock);
    if (set->empty(set->freeHead()))
        return -1;
    const uint32_t id = set->back(set->freeHead());
    --set->freeCount;
    set->timers[id].callback = cb;
    set->timers[id].userValue = user_value;
    place(*set, id, delay);
    return int(id);
}

int reset_timer(uint16_t id, uint32_t delay)
{
    TimerSet *set = g_set;
    if (!set)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(set->lock);
    if (id >= set->capacity || !set->timers[id].callback)
        return -1;
    place(*set, id, delay);
    return id;
}

int clear_timer(uint16_t id)
{
    TimerSet *set = g_set;
    if (!set)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(set->lock);
    if (id >= set->capacity || !set->timers[id].callback)
        return -1;
    release(*set, id);
    return id;
}

uint16_t wheels_rotator(void)
{
    TimerSet *set = g_set;
    if (!set)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(set->lock);
    const uint32_t now = ++g_ticks;
    for (int wheel = 0; wheel < TIMER_WHEELS; ++wheel) {
        const uint32_t slot = (now >> (wheel * TIMER_WHEEL_BITS)) & TIMER_WHEEL_MASK;
        set->spliceFront(set->readyHead(), set->slotHead(wheel, slot));
        if (slot != 0)
            break;
    }
    return set->empty(set->readyHead()) ? 0 : 1;
}

void run_task_timer(void)
{
    TimerSet *set = g_set;
    if (!set)
        return;
    std::lock_guard<std::recursive_mutex> lock(set->lock);
    while (!set->empty(set->readyHead())) {
        const uint32_t id = set->back(set->readyHead());
        Timer &timer = set->timers[id];
        if (timer.residual) {
            place(*set, id, timer.residual);
            continue;
        }
        // Out of every list while it runs: a callback that re-arms (even with delay 0)
        // or clears the timer links it again, so an unlinked record was left alone.
        set->unlink(id);
        timer.callback(int(id), timer.userValue);
        if (set->unlinked(id) && timer.callback)
            release(*set, id);
    }
}

uint32_t absolute_time(void)
{
    TimerSet *set = g_set;
    if (!set)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(set->lock);
    return g_ticks;
}

uint16_t get_free_timers(void)
{
    TimerSet *set = g_set;
    if (!set)
        return 0;
    std::lock_guard<std::recursive_mutex> lock(set->lock);
    return uint16_t(set->freeCount);
}

uint32_t qv_get_clock_per_sec(void) { return kClockPerSec; }

uint32_t qv_get_tick_per_sec(void) { return kTickPerSec; }

uint32_t qv_get_tick_count(void)
{
    static const uint32_t start = platform::tickCount();
    return (platform::tickCount() - start) * kTicksPerMillisecond;
}

uint32_t qv_get_msec_count(void)
{
    static const uint32_t start = platform::tickCount();
    return platform::tickCount() - start;
}

}  // extern "C"

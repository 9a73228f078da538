#include "qscrt/timer_wheel.h"

#include <stdlib.h>

#include <new>

namespace qscrt_detail {

namespace {

constexpr uint32_t kHeads = 2 + TIMER_WHEELS * TIMER_WHEEL_SLOTS;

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

size_t alignUp(size_t n, size_t alignment) { return (n + alignment - 1) & ~(alignment - 1); }

}  // namespace

TimerWheel *TimerWheel::create(uint32_t capacity)
{
    // One allocation: the wheel, the links of records and heads, the records.
    const size_t linkOffset = alignUp(sizeof(TimerWheel), alignof(Link));
    const size_t timerOffset = alignUp(linkOffset + (size_t(capacity) + kHeads) * sizeof(Link), alignof(Timer));
    char *block = static_cast<char *>(malloc(timerOffset + size_t(capacity) * sizeof(Timer)));
    if (!block)
        return nullptr;
    TimerWheel *wheel = new (block) TimerWheel;
    wheel->capacity_ = capacity;
    wheel->links_ = reinterpret_cast<Link *>(block + linkOffset);
    wheel->timers_ = reinterpret_cast<Timer *>(block + timerOffset);
    for (uint32_t i = 0; i < capacity + kHeads; ++i)
        wheel->links_[i] = Link{i, i};
    for (uint32_t i = 0; i < capacity; ++i) {
        wheel->timers_[i] = Timer{0, 0, nullptr};
        wheel->pushFront(wheel->freeHead(), i);  // the first arm takes 0, then 1, ...
    }
    wheel->freeCount_ = capacity;
    return wheel;
}

void TimerWheel::destroy(TimerWheel *wheel)
{
    if (!wheel)
        return;
    wheel->~TimerWheel();
    free(wheel);
}

void TimerWheel::unlink(uint32_t i)
{
    Link &l = links_[i];
    links_[l.prev].next = l.next;
    links_[l.next].prev = l.prev;
    l.next = l.prev = i;
}

void TimerWheel::pushFront(uint32_t head, uint32_t i)
{
    const uint32_t first = links_[head].next;
    links_[i] = Link{first, head};
    links_[first].prev = i;
    links_[head].next = i;
}

// Moves the whole chain of from, in its order, to the front of to.
void TimerWheel::spliceFront(uint32_t to, uint32_t from)
{
    if (empty(from))
        return;
    const uint32_t first = links_[from].next;
    const uint32_t last = links_[from].prev;
    const uint32_t oldFirst = links_[to].next;
    links_[to].next = first;
    links_[first].prev = to;
    links_[last].next = oldFirst;
    links_[oldFirst].prev = last;
    links_[from].next = links_[from].prev = from;
}

// Delay 0 readies the timer for the next run.
void TimerWheel::place(uint32_t id, uint32_t delay)
{
    unlink(id);
    if (delay == 0) {
        timers_[id].residual = 0;
        pushFront(readyHead(), id);
        return;
    }
    const int wheel = wheelOf(delay);
    const int shift = wheel * TIMER_WHEEL_BITS;
    const uint32_t expiry = ticks_ + delay;
    timers_[id].residual = expiry & ((1u << shift) - 1);
    pushFront(slotHead(wheel, (expiry >> shift) & TIMER_WHEEL_MASK), id);
}

void TimerWheel::release(uint32_t id)
{
    timers_[id].callback = nullptr;
    unlink(id);
    pushFront(freeHead(), id);
    ++freeCount_;
}

int TimerWheel::arm(uint32_t delay, timer_callback cb, uint32_t user_value)
{
    if (empty(freeHead()))
        return -1;
    const uint32_t id = links_[freeHead()].prev;  // freed longest ago
    --freeCount_;
    timers_[id].callback = cb;
    timers_[id].userValue = user_value;
    place(id, delay);
    return int(id);
}

int TimerWheel::rearm(uint32_t id, uint32_t delay)
{
    if (!armed(id))
        return -1;
    place(id, delay);
    return int(id);
}

int TimerWheel::cancel(uint32_t id)
{
    if (!armed(id))
        return -1;
    release(id);
    return int(id);
}

bool TimerWheel::tick()
{
    const uint32_t now = ++ticks_;
    for (int wheel = 0; wheel < TIMER_WHEELS; ++wheel) {
        const uint32_t slot = (now >> (wheel * TIMER_WHEEL_BITS)) & TIMER_WHEEL_MASK;
        spliceFront(readyHead(), slotHead(wheel, slot));
        if (slot != 0)
            break;
    }
    return !empty(readyHead());
}

void TimerWheel::runDue()
{
    while (!empty(readyHead())) {
        const uint32_t id = links_[readyHead()].prev;
        Timer &timer = timers_[id];
        if (timer.residual) {
            place(id, timer.residual);
            continue;
        }
        // Out of every list while it runs: a callback that re-arms (even with delay 0)
        // or clears the timer links it again, so an unlinked record was left alone.
        unlink(id);
        timer.callback(int(id), timer.userValue);
        if (unlinked(id) && timer.callback)
            release(id);
    }
}

}  // namespace qscrt_detail

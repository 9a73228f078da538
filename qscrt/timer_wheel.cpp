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

size_t alignUp(size_t n, size_t alignment)
{
    return (n + alignment - 1) & ~(alignment - 1);
}

}  // namespace

TimerWheel *TimerWheel::create(uint32_t capacity)
{
    // One allocation: the wheel, the list heads, the records.
    const size_t headOffset = alignUp(sizeof(TimerWheel), alignof(Link));
    const size_t recordOffset = alignUp(headOffset + kHeads * sizeof(Link), alignof(Record));
    char *block = static_cast<char *>(malloc(recordOffset + size_t(capacity) * sizeof(Record)));
    if (!block)
        return nullptr;
    TimerWheel *wheel = new (block) TimerWheel;
    wheel->capacity_ = capacity;
    wheel->heads_ = reinterpret_cast<Link *>(block + headOffset);
    wheel->records_ = reinterpret_cast<Record *>(block + recordOffset);
    for (uint32_t h = 0; h < kHeads; ++h)
        wheel->heads_[h] = Link{capacity + h, capacity + h};
    for (uint32_t i = 0; i < capacity; ++i) {
        wheel->records_[i] = Record{Link{i, i}, 0, 0, nullptr};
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
    Link &l = link(i);
    link(l.prev).next = l.next;
    link(l.next).prev = l.prev;
    l.next = l.prev = i;
}

void TimerWheel::pushFront(uint32_t head, uint32_t i)
{
    Link &h = link(head);
    const uint32_t first = h.next;
    link(i) = Link{first, head};
    link(first).prev = i;
    h.next = i;
}

// Moves the whole chain of from, in its order, to the front of to.
void TimerWheel::spliceFront(uint32_t to, uint32_t from)
{
    if (empty(from))
        return;
    Link &source = link(from);
    Link &target = link(to);
    const uint32_t first = source.next;
    const uint32_t last = source.prev;
    const uint32_t oldFirst = target.next;
    target.next = first;
    link(first).prev = to;
    link(last).next = oldFirst;
    link(oldFirst).prev = last;
    source.next = source.prev = from;
}

// Delay 0 readies the timer for the next run.
void TimerWheel::place(uint32_t id, uint32_t delay)
{
    unlink(id);
    if (delay == 0) {
        records_[id].residual = 0;
        pushFront(readyHead(), id);
        return;
    }
    const int wheel = wheelOf(delay);
    const int shift = wheel * TIMER_WHEEL_BITS;
    const uint32_t expiry = ticks_ + delay;
    records_[id].residual = expiry & ((1u << shift) - 1);
    pushFront(slotHead(wheel, (expiry >> shift) & TIMER_WHEEL_MASK), id);
}

void TimerWheel::release(uint32_t id)
{
    records_[id].callback = nullptr;
    unlink(id);
    pushFront(freeHead(), id);
    ++freeCount_;
}

int TimerWheel::arm(uint32_t delay, timer_callback cb, uint32_t user_value)
{
    if (empty(freeHead()))
        return -1;
    const uint32_t id = link(freeHead()).prev;  // freed longest ago
    --freeCount_;
    records_[id].callback = cb;
    records_[id].userValue = user_value;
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
        const uint32_t id = link(readyHead()).prev;
        Record &timer = records_[id];
        // The ready list is walked backwards through scattered records: start loading the
        // next one while this one is handled.
        if (timer.link.prev < capacity_)
            __builtin_prefetch(&records_[timer.link.prev], 1);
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

#include "qscrt/timer_wheel.h"

#include <stdlib.h>

#include <algorithm>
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
    const uint32_t prev = l.prev;
    link(prev).next = l.next;
    link(l.next).prev = prev;
    l.next = l.prev = i;
    // Only a slot's last timer leaves its head on both sides.
    if (prev >= firstSlotHead() && empty(prev))
        markOccupied(prev, false);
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
    if (from >= firstSlotHead())
        markOccupied(from, false);
}

// Delay 0 readies the timer for the next run.
void TimerWheel::place(uint32_t id, uint32_t delay)
{
    unlink(id);
    const uint32_t expiry = ticks_ + delay;
    records_[id].expiry = expiry;
    if (delay == 0) {
        pushFront(readyHead(), id);
        return;
    }
    const int wheel = wheelOf(delay);
    const uint32_t head = slotHead(wheel, (expiry >> (wheel * TIMER_WHEEL_BITS)) & TIMER_WHEEL_MASK);
    pushFront(head, id);
    markOccupied(head, true);
    if (next_ == Next::none || (next_ == Next::at && delay < nextExpiry_ - ticks_)) {
        next_ = Next::at;
        nextExpiry_ = expiry;
    }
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
    forgetNextIf(records_[id].expiry);
    place(id, delay);
    return int(id);
}

int TimerWheel::cancel(uint32_t id)
{
    if (!armed(id))
        return -1;
    forgetNextIf(records_[id].expiry);
    release(id);
    return int(id);
}

bool TimerWheel::tick()
{
    const uint32_t now = ++ticks_;
    forgetNextIf(now);  // it moves to the ready list now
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
        // A timer of a higher wheel that has cascaded goes to its slot of a lower wheel.
        const int32_t left = int32_t(timer.expiry - ticks_);
        if (left > 0) {
            place(id, uint32_t(left));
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

// Distance 1 .. 256 from slot `from` to the next slot of the wheel that holds timers
// (`from` itself last: its timers wait for the wheel's next turn); 0 when none does.
uint32_t TimerWheel::nextOccupied(int wheel, uint32_t from) const
{
    const uint64_t *words = occupied_ + wheel * (TIMER_WHEEL_SLOTS / 64);
    const uint32_t start = (from + 1) & TIMER_WHEEL_MASK;
    for (uint32_t n = 0; n < TIMER_WHEEL_SLOTS;) {
        const uint32_t slot = (start + n) & TIMER_WHEEL_MASK;
        const uint32_t bit = slot & 63;
        // Bits of the first word below `start` come round again last; by then the part
        // of the word at and above it was found empty.
        if (const uint64_t bits = words[slot >> 6] >> bit)
            return n + uint32_t(__builtin_ctzll(bits)) + 1;
        n += 64 - bit;
    }
    return 0;
}

// The earliest expiry among the timers in the wheels. Each wheel's next occupied slot
// holds that wheel's earliest timers; a wheel above 0 is read only when its slot comes
// round before the best found so far, as none of its timers is due before that.
bool TimerWheel::findNext(uint32_t &expiry) const
{
    uint64_t best = UINT64_MAX;
    for (int wheel = 0; wheel < TIMER_WHEELS; ++wheel) {
        const int shift = wheel * TIMER_WHEEL_BITS;
        const uint32_t distance = nextOccupied(wheel, (ticks_ >> shift) & TIMER_WHEEL_MASK);
        if (distance == 0)
            continue;
        const uint64_t reached = (((uint64_t(ticks_) >> shift) + distance) << shift) - ticks_;
        if (reached >= best)
            continue;
        const uint32_t head = slotHead(wheel, ((ticks_ >> shift) + distance) & TIMER_WHEEL_MASK);
        // Wheel 0's slots hold timers of one expiry.
        for (uint32_t i = link(head).next; i != head; i = wheel == 0 ? head : records_[i].link.next)
            best = std::min<uint64_t>(best, records_[i].expiry - ticks_);
    }
    if (best == UINT64_MAX)
        return false;
    expiry = ticks_ + uint32_t(best);
    return true;
}

bool TimerWheel::nextDue(uint32_t &ticks)
{
    if (!empty(readyHead())) {
        ticks = 0;
        return true;
    }
    if (next_ == Next::unknown) {
        next_ = findNext(nextExpiry_) ? Next::at : Next::none;
    }
    if (next_ == Next::none)
        return false;
    ticks = nextExpiry_ - ticks_;
    return true;
}

}  // namespace qscrt_detail

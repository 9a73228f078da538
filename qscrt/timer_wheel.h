#pragma once

// The engine behind the process-wide timers of qscrt/timers.h (see the design comment
// there): four 256-slot wheels, a ready list and a free list over one record array.
// Internal to the library, not exported; it keeps no lock (its users do).
//
// It knows its next expiry the way a kernel timer base does: a bitmap of occupied slots
// per wheel, and the earliest expiry cached. Arming lowers the cached value; it is only
// looked for again when the timer it names is cancelled, re-armed or falls due.

#include <stdint.h>

#include "qscrt/timers.h"

namespace qscrt_detail {

class TimerWheel {
public:
    // Null when memory cannot be had. capacity >= 1.
    static TimerWheel *create(uint32_t capacity);
    static void destroy(TimerWheel *wheel);

    // Record index, or -1 when none is free. cb must not be null.
    int arm(uint32_t delay, timer_callback cb, uint32_t user_value);
    // The index, or -1 when out of range or not armed.
    int rearm(uint32_t id, uint32_t delay);
    int cancel(uint32_t id);
    // One tick; whether timers are ready to run.
    bool tick();
    void runDue();
    // Ticks until the earliest armed timer runs: 0 while timers are ready, d when it runs
    // after the d-th following tick. False when no timer is armed.
    bool nextDue(uint32_t &ticks);

    uint32_t now() const { return ticks_; }
    uint32_t freeCount() const { return freeCount_; }
    uint32_t capacity() const { return capacity_; }

private:
    // Links are indexes into one array: the records first, then the list heads. A record
    // keeps its links and its timer together, so moving a timer touches one cache line.
    struct Link {
        uint32_t next;
        uint32_t prev;
    };
    struct Record {
        Link link;
        uint32_t expiry;  // the tick it is due at
        uint32_t userValue;
        timer_callback callback;  // null while free
    };

    TimerWheel() = default;
    ~TimerWheel() = default;

    uint32_t readyHead() const { return capacity_; }
    uint32_t freeHead() const { return capacity_ + 1; }
    uint32_t slotHead(int wheel, uint32_t slot) const
    {
        return capacity_ + 2 + uint32_t(wheel) * TIMER_WHEEL_SLOTS + slot;
    }
    Link &link(uint32_t i) { return i < capacity_ ? records_[i].link : heads_[i - capacity_]; }
    const Link &link(uint32_t i) const { return i < capacity_ ? records_[i].link : heads_[i - capacity_]; }
    bool empty(uint32_t head) const { return link(head).next == head; }
    bool unlinked(uint32_t i) const { return link(i).next == i; }
    bool armed(uint32_t id) const { return id < capacity_ && records_[id].callback; }
    // Slot heads follow the ready and free heads; a slot's bit is its head's offset.
    uint32_t firstSlotHead() const { return capacity_ + 2; }
    void markOccupied(uint32_t head, bool occupied)
    {
        const uint32_t bit = head - firstSlotHead();
        const uint64_t mask = uint64_t(1) << (bit & 63);
        occupied_[bit >> 6] = occupied ? occupied_[bit >> 6] | mask : occupied_[bit >> 6] & ~mask;
    }
    uint32_t nextOccupied(int wheel, uint32_t from) const;
    bool findNext(uint32_t &expiry) const;
    void forgetNextIf(uint32_t expiry)
    {
        if (next_ == Next::at && nextExpiry_ == expiry)
            next_ = Next::unknown;
    }

    void unlink(uint32_t i);
    void pushFront(uint32_t head, uint32_t i);
    void spliceFront(uint32_t to, uint32_t from);
    void place(uint32_t id, uint32_t delay);
    void release(uint32_t id);

    uint32_t capacity_ = 0;
    uint32_t freeCount_ = 0;
    uint32_t ticks_ = 0;
    Record *records_ = nullptr;
    Link *heads_ = nullptr;  // ready, free, then the wheel slots

    static constexpr uint32_t kOccupiedWords = TIMER_WHEELS * TIMER_WHEEL_SLOTS / 64;
    uint64_t occupied_[kOccupiedWords] = {};  // one bit per slot that holds timers
    // What the wheels know of their earliest expiry: nothing (look again), no timer, or
    // the tick nextExpiry_.
    enum class Next { unknown, none, at };
    Next next_ = Next::none;
    uint32_t nextExpiry_ = 0;
};

}  // namespace qscrt_detail

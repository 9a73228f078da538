/*
 * Keeps the newest state changes in a fixed ring and returns them oldest first.
 */
#include "lanlocator/devices/state_history.h"

void StateHistory::add(int64_t unixMs, int state)
{
    ring_[next_] = {unixMs, state};
    next_ = (next_ + 1) % kCapacity;
    if (count_ < kCapacity)
        ++count_;
}

std::vector<StateHistory::Change> StateHistory::changes() const
{
    std::vector<Change> out;
    out.reserve(count_);
    // Once the ring is full, next_ is the oldest slot: after 514 adds it is 2.
    const size_t first = count_ < kCapacity ? 0 : next_;
    for (size_t i = 0; i < count_; ++i)
        out.push_back(ring_[(first + i) % kCapacity]);
    return out;
}

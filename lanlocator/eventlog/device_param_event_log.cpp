/*
 * Keeps a fixed ring of kCapacity name/value records plus order_, an index of logical positions (0
 * = oldest) that gives the display order. Every reader and writer takes the log lock, and writers
 * mark the log dirty, drop the lock and only then report the change. A new pair overwrites the
 * record at next_, and the index is re-sorted unless an update batch is open.
 */
#include "lanlocator/eventlog/device_param_event_log.h"

#include <algorithm>
#include <cstring>

#include "lanlocator/resources/resource_context.h"

namespace eventlog {

CDeviceParamEventLog::CDeviceParamEventLog(std::recursive_mutex *lock)
    : CBaseEventLog(lock), records_(kCapacity)
{
    order_.reserve(kCapacity);
}

size_t CDeviceParamEventLog::slotOf(size_t position) const
{
    // Before the ring is full, position and slot are the same; once it is full, the oldest record
    // sits at next_, so with next_ = 7 position 0 is slot 7 and position 49 is slot 6.
    return filled_ < kCapacity ? position : (next_ + position) % kCapacity;
}

size_t CDeviceParamEventLog::count() const
{
    LogLock guard(*this);
    return filled_;
}

CDeviceParamEventLog::Pair CDeviceParamEventLog::pair(size_t index) const
{
    LogLock guard(*this);
    if (index >= filled_)
        return {};
    const size_t position = index < order_.size() ? order_[index] : index;
    const Record &record = records_[slotOf(position)];
    return {record.name, record.value};
}

std::string CDeviceParamEventLog::entry(size_t index) const
{
    LogLock guard(*this);
    if (index >= filled_)
        return {};
    const Pair p = pair(index);
    return std::string(p.name) + ": " + std::string(p.value);
}

void CDeviceParamEventLog::clear()
{
    {
        LogLock guard(*this);
        filled_ = 0;
        next_ = 0;
        order_.clear();
        markDirty();
    }
    reportChange();
}

std::string CDeviceParamEventLog::savedLine(size_t index) const
{
    return entry(index);
}

void CDeviceParamEventLog::sortIndex()
{
    // Names compare by the user's collation, case-sensitively; equal names keep arrival order.
    auto byName = [this](size_t a, size_t b) {
        if (a >= filled_ || b >= filled_)
            return a < b;
        return std::strcoll(records_[slotOf(a)].name.c_str(), records_[slotOf(b)].name.c_str()) < 0;
    };
    // Putting the positions back in ascending order first makes the stable sorts break ties by
    // arrival, and makes this order alone the kArrival view.
    std::sort(order_.begin(), order_.end());
    if (mode_ == kNameAscending)
        std::stable_sort(order_.begin(), order_.end(), byName);
    else if (mode_ == kNameDescending)
        std::stable_sort(order_.begin(), order_.end(),
                         [&byName](size_t a, size_t b) { return byName(b, a); });
}

void CDeviceParamEventLog::resort()
{
    LogLock guard(*this);
    sortIndex();
}

CDeviceParamEventLog::SortMode CDeviceParamEventLog::sortMode() const
{
    LogLock guard(*this);
    return mode_;
}

void CDeviceParamEventLog::setSortMode(int mode)
{
    {
        LogLock guard(*this);
        mode_ = mode == kNameAscending || mode == kNameDescending ? static_cast<SortMode>(mode) : kArrival;
        sortIndex();
        markDirty();
    }
    reportChange();
}

void CDeviceParamEventLog::addPairText(std::string_view name, std::string_view value)
{
    {
        LogLock guard(*this);
        Record &record = records_[next_];
        record.name.assign(name);
        record.value.assign(value);
        // Once the ring is full, filled_ and order_ stop growing: the overwritten record becomes
        // the newest position, and order_ already holds every position from 0 to 49.
        next_ = (next_ + 1) % kCapacity;
        if (filled_ < kCapacity)
            ++filled_;
        if (order_.size() < kCapacity)
            order_.push_back(filled_ - 1);
        // During a batch no sort runs, so new pairs are only appended to order_ until the index is
        // sorted again.
        if (!updating())
            sortIndex();
        markDirty();
    }
    reportChange();
}

void CDeviceParamEventLog::addPairArgs(uint32_t nameId, std::string_view valueFormat,
                                       std::initializer_list<resources::FormatArg> args)
{
    // A string id that loads nothing gives an empty name.
    addPairText(resources::loadString(nameId).value_or(std::string()),
                resources::formatText(valueFormat, args));
}

}  // namespace eventlog

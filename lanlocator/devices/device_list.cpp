/*
 * Keeps a manager's records in list order, along with a fixed table of timer slots and a
 * process-wide set of live records. append puts a record both in the list and in the first free
 * slot, then marks it live. remove and retire undo both, and only retired records stay owned here
 * until destroyAll deletes them with the rest.
 */
#include "lanlocator/devices/device_list.h"

#include "lanlocator/devices/device_record.h"

#include <algorithm>
#include <new>
#include <unordered_set>

namespace {

// Every record in the list of some manager.
std::mutex sLiveLock;
std::unordered_set<const CDeviceRecord *> sLiveRecords;

void markLive(const CDeviceRecord *record, bool live)
{
    std::lock_guard<std::mutex> guard(sLiveLock);
    if (live)
        sLiveRecords.insert(record);
    else
        sLiveRecords.erase(record);
}

}  // namespace

CDeviceList::CDeviceList(size_t capacity) : capacity_(capacity), slots_(capacity, nullptr)
{
}

CDeviceList::~CDeviceList()
{
    destroyAll();
}

bool CDeviceList::isLive(const CDeviceRecord *record)
{
    std::lock_guard<std::mutex> guard(sLiveLock);
    return sLiveRecords.count(record) != 0;
}

bool CDeviceList::reserve()
{
    std::lock_guard<std::mutex> guard(lock_);
    try {
        // Reserving the full capacity up front lets append's push_back proceed without allocating.
        records_.reserve(capacity_);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

size_t CDeviceList::count() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return records_.size();
}

CDeviceRecord *CDeviceList::at(size_t index) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return index < records_.size() ? records_[index] : nullptr;
}

std::vector<CDeviceRecord *> CDeviceList::all() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
}

bool CDeviceList::contains(const CDeviceRecord *record) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return record && std::find(records_.begin(), records_.end(), record) != records_.end();
}

CDeviceRecord *CDeviceList::ofSlot(uint32_t slot) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return slot < slots_.size() ? slots_[slot] : nullptr;
}

void CDeviceList::append(CDeviceRecord *record)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto free = std::find(slots_.begin(), slots_.end(), nullptr);
        // The slot is the index of the first empty entry. With slots A, empty, C, a new record
        // gets slot 1.
        record->timerSlot = uint32_t(free - slots_.begin());
        *free = record;
        records_.push_back(record);
    }
    // The live set is updated after the list lock is released, so the two locks are never held
    // together.
    markLive(record, true);
}

void CDeviceList::remove(CDeviceRecord *record)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        records_.erase(std::find(records_.begin(), records_.end(), record));
        // Freeing the slot lets a later append reuse its number.
        slots_[record->timerSlot] = nullptr;
    }
    markLive(record, false);
}

void CDeviceList::retire(CDeviceRecord *record)
{
    remove(record);
    std::lock_guard<std::mutex> guard(lock_);
    retired_.push_back(record);
}

void CDeviceList::reorder(std::vector<CDeviceRecord *> order)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Only the order changes, and each record keeps its timer slot.
    records_ = std::move(order);
}

void CDeviceList::destroyAll()
{
    std::vector<CDeviceRecord *> records;
    {
        std::lock_guard<std::mutex> guard(lock_);
        records.swap(records_);
        records.insert(records.end(), retired_.begin(), retired_.end());
        retired_.clear();
        std::fill(slots_.begin(), slots_.end(), nullptr);
    }
    // Each record is marked not live before it is deleted, and the deletion happens after the list
    // lock is released.
    for (CDeviceRecord *r : records) {
        markLive(r, false);
        delete r;
    }
}

#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class CDeviceRecord;

// A manager's device records in list order, each with its timer slot (the value its timer
// callbacks carry), and the records a reread took out, kept until the list goes because a
// reader may still hold one. The list owns its records. Which records are in some list is
// known process-wide, so a tag the switch library hands back is checked before anything is
// read from it. Any thread may read.
class CDeviceList {
public:
    explicit CDeviceList(size_t capacity);
    ~CDeviceList();
    CDeviceList(const CDeviceList &) = delete;
    CDeviceList &operator=(const CDeviceList &) = delete;

    // Room for the capacity, so that adding never allocates; false when there is no memory.
    bool reserve();
    size_t count() const;
    CDeviceRecord *at(size_t index) const;  // null past the end
    std::vector<CDeviceRecord *> all() const;
    bool contains(const CDeviceRecord *record) const;
    CDeviceRecord *ofSlot(uint32_t slot) const;
    // Whether `record` is in any list; reads nothing from the record itself.
    static bool isLive(const CDeviceRecord *record);

    // Appends a record with a free slot; the caller has checked the capacity.
    void append(CDeviceRecord *record);
    // Takes a record out; the caller owns it again.
    void remove(CDeviceRecord *record);
    // Takes a record out and keeps it until the list goes.
    void retire(CDeviceRecord *record);
    // The same records in another order.
    void reorder(std::vector<CDeviceRecord *> order);
    // Deletes every record, the retired ones too.
    void destroyAll();

private:
    const size_t capacity_;
    mutable std::mutex lock_;
    std::vector<CDeviceRecord *> records_;
    std::vector<CDeviceRecord *> slots_;    // timer slot -> record
    std::vector<CDeviceRecord *> retired_;  // taken out by a reread
};

#pragma once
#include <array>
#include <cstdint>

#include "zncp_switches/device_entry.h"

namespace zncph {

inline constexpr unsigned kMaxDevices = 256;

// Fixed table of device entries; an entry's index is its identity in timer arguments.
class DeviceTable {
public:
    void clear();
    DeviceEntry *find(uint32_t deviceId);
    // Lowest-indexed entry in use that holds the session.
    DeviceEntry *findBySession(int session);
    // Lowest free entry, or null when the table is full.
    DeviceEntry *takeFree();
    void release(DeviceEntry &entry);

    DeviceEntry *at(unsigned index) { return index < kMaxDevices ? &entries_[index] : nullptr; }
    unsigned indexOf(const DeviceEntry &entry) const { return unsigned(&entry - entries_.data()); }
    unsigned count() const { return count_; }

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

private:
    std::array<DeviceEntry, kMaxDevices> entries_{};
    unsigned count_ = 0;
};

}  // namespace zncph

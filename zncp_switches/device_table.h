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
    // The entry in use that holds the session (a session belongs to one entry at a time:
    // opening one takes it from any entry that still held it).
    DeviceEntry *findBySession(int session);
    // Lowest free entry, or null when the table is full.
    DeviceEntry *takeFree();
    void release(DeviceEntry &entry);

    DeviceEntry *at(unsigned index) { return index < kMaxDevices ? &entries_[index] : nullptr; }
    unsigned indexOf(const DeviceEntry &entry) const { return unsigned(&entry - entries_.data()); }
    unsigned count() const { return count_; }

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

    static constexpr unsigned kSessionHints = 256;  // the protocol's session indexes

private:
    std::array<DeviceEntry, kMaxDevices> entries_{};
    unsigned count_ = 0;
    // Where each session was last found. A reply looks its session up once per tag, and a
    // scan touches every entry; a hint is checked before use, so a stale one costs a scan.
    std::array<uint16_t, kSessionHints> sessionHint_{};
};

}  // namespace zncph

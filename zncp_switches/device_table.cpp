/*
 * Manages the fixed device table. find scans for a device id. findBySession first tries the entry
 * index last recorded for that session, then scans and refreshes the record on a hit. takeFree and
 * release adjust count_, and takeFree checks it against kMaxDevices before looking for a free
 * entry.
 */
#include "zncp_switches/device_table.h"

#include "zncp_lib/zncp.h"

namespace zncph {

// Every session index the protocol can hand out needs its own hint slot, or findBySession would
// always scan for the higher ones.
static_assert(DeviceTable::kSessionHints >= ZNCP_SESSION_COUNT);

void DeviceTable::clear()
{
    entries_.fill(DeviceEntry{});
    count_ = 0;
}

DeviceEntry *DeviceTable::find(uint32_t deviceId)
{
    if (deviceId == 0)
        return nullptr;
    for (DeviceEntry &entry : entries_)
        if (entry.deviceId == deviceId)
            return &entry;
    return nullptr;
}

DeviceEntry *DeviceTable::findBySession(int session)
{
    if (session == kNoSession || count_ == 0)
        return nullptr;
    const bool hinted = session >= 0 && unsigned(session) < kSessionHints;
    if (hinted) {
        DeviceEntry &entry = entries_[sessionHint_[unsigned(session)]];
        if (entry.inUse() && entry.session == session)
            return &entry;
    }
    for (DeviceEntry &entry : entries_) {
        if (entry.inUse() && entry.session == session) {
            if (hinted)
                sessionHint_[unsigned(session)] = uint16_t(indexOf(entry));
            return &entry;
        }
    }
    return nullptr;
}

DeviceEntry *DeviceTable::takeFree()
{
    if (count_ >= kMaxDevices)
        return nullptr;
    for (DeviceEntry &entry : entries_) {
        if (!entry.inUse()) {
            entry = DeviceEntry{};
            ++count_;
            return &entry;
        }
    }
    return nullptr;
}

void DeviceTable::release(DeviceEntry &entry)
{
    if (entry.inUse())
        --count_;
    entry.deviceId = 0;
}

}  // namespace zncph

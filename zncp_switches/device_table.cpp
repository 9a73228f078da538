#include "zncp_switches/device_table.h"

namespace zncph {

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
    for (DeviceEntry &entry : entries_)
        if (entry.inUse() && entry.session == session)
            return &entry;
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

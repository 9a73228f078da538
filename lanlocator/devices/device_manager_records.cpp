// The device list: records, their names, duplicates, adding and removing.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/configuration_file.h"
#include "lanlocator/devices/device_manager_internal.h"
#include "platform/last_error.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace device_manager_detail;

// Keeps the device list: counting and listing records, building unique names, finding duplicates,
// and creating, adding and removing records. addRecord creates a record with a unique default
// name, appends it and registers it with the library. removeRecord first lets the record go,
// stopping timer 0 and unregistering it, and only then deletes it and rewrites the configuration.
// Record fields are read and written under each record's own lock, one record at a time.
size_t CDeviceManager::count() const
{
    return list_.count();
}

CDeviceRecord *CDeviceManager::device(size_t index) const
{
    return list_.at(index);
}

std::vector<CDeviceRecord *> CDeviceManager::devices() const
{
    return list_.all();
}

std::string CDeviceManager::defaultName() const
{
    const std::string name = text(ids::kDefaultDeviceName);
    return name.empty() ? std::string("Unnamed") : name;
}

namespace {

constexpr size_t kMaxUtf8Continuation = 3;

// Cuts UTF-8 text to at most max bytes without splitting a character; text that is not UTF-8
// is cut at max.
std::string truncated(std::string s, size_t max)
{
    if (s.size() <= max)
        return s;
    // Worked case: max 5 and bytes a b c d C3 A9 give s[5] = A9, a continuation byte, so end steps
    // back to 4, where C3 starts the character, and the text becomes abcd. At most three bytes are
    // looked back over; if s[end] is still a continuation byte the text is cut at max.
    size_t end = max;
    while (end > 0 && max - end < kMaxUtf8Continuation && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    s.resize((static_cast<unsigned char>(s[end]) & 0xC0) == 0x80 ? max : end);
    return s;
}

}  // namespace

std::string CDeviceManager::uniqueName(const std::string &wanted, const CDeviceRecord *self) const
{
    std::string base = truncated(wanted, DeviceConfiguration::kMaxNameLength);
    if (base.empty())
        base = truncated(defaultName(), DeviceConfiguration::kMaxNameLength);
    const std::vector<CDeviceRecord *> others = devices();
    auto taken = [&](const std::string &name) {
        for (CDeviceRecord *r : others) {
            if (r == self)
                continue;
            std::lock_guard<std::recursive_mutex> guard(r->lock);
            if (name == r->config.name)
                return true;
        }
        return false;
    };
    // A free base is used as is; otherwise " (2)", " (3)" and so on are tried, with the base cut
    // so that base and suffix fit kMaxNameLength, e.g. Lamp, then Lamp (2).
    if (!taken(base))
        return base;
    for (size_t n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        std::string candidate = truncated(base, DeviceConfiguration::kMaxNameLength - suffix.size()) + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

CDeviceRecord *CDeviceManager::findDuplicate(const CDeviceRecord *self, const DeviceConfiguration &c) const
{
    for (CDeviceRecord *r : devices()) {
        if (r == self)
            continue;
        std::lock_guard<std::recursive_mutex> guard(r->lock);
        const DeviceConfiguration &o = r->config;
        // A shared address counts only when it is nonzero and both configurations are enabled; the
        // same model and factory number count whatever the enabled flags.
        const bool sameAddress = c.address != 0 && c.address == o.address && c.enabled && o.enabled;
        const bool sameDevice = c.modelCode == o.modelCode && c.factoryNumber == o.factoryNumber;
        if (sameAddress || sameDevice)
            return r;
    }
    return nullptr;
}

CDeviceRecord *CDeviceManager::createRecord()
{
    CDeviceRecord *record = new (std::nothrow) CDeviceRecord(this);
    if (!record) {
        platform::setLastError(kErrorNoMemory);
        return nullptr;
    }
    // Passing the new record as self keeps it out of the check; the name is at most kMaxNameLength
    // bytes, so it and its terminator fit name.
    const std::string name = uniqueName(std::string(), record);
    std::memcpy(record->config.name, name.data(), name.size());
    record->config.name[name.size()] = 0;
    record->eventLog.setDirectory(logDirectory());
    record->eventLog.setName(name);
    // An autolog failure sets anyAutologFailed_ and passes the path and error to the configuration
    // writer.
    record->eventLog.setAutologListener([this](const std::string &path, int error) {
        anyAutologFailed_ = true;
        writer_.tell({FileEvent::kAutologFailed, path, error});
    });
    return record;
}

CDeviceRecord *CDeviceManager::addRecord()
{
    if (count() >= kCapacity) {
        // At capacity the last error is 0, which tells this case apart from the kErrorNoMemory of
        // a failed allocation.
        platform::setLastError(0);
        return nullptr;
    }
    CDeviceRecord *record = createRecord();
    if (!record)
        return nullptr;
    list_.append(record);
    record->notifyChanged();
    registerRecord(record);  // without the library the record simply stays unregistered
    return record;
}

bool CDeviceManager::removeRecord(CDeviceRecord *record)
{
    if (!letGo(record))
        return false;
    list_.remove(record);
    delete record;
    writeConfiguration();
    return true;
}

bool CDeviceManager::letGo(CDeviceRecord *record)
{
    if (!list_.contains(record)) {
        platform::setLastError(kErrorUnknownRecord);
        return false;
    }
    uint32_t registered;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        registered = record->registeredId;
        // Once the handle is cleared under the lock, a late timer0Fired for the old handle finds a
        // different value and returns.
        stopTimer0(record);
    }
    if (registered) {
        // Demo identifiers are cleared without calling the library, as registerRecord never adds
        // demo configurations to it.
        if (isDemoIdentifier(registered)) {
            std::lock_guard<std::recursive_mutex> guard(record->lock);
            record->registeredId = 0;
        } else if (!unregisterRecord(record)) {
            return false;  // the library still polls it: keep the record it reports to
        }
    }
    return true;
}

void CDeviceManager::finishRecord(CDeviceRecord *record)
{
    if (CDeviceRecord *other = findDuplicate(record, record->configuration())) {
        std::string otherName;
        {
            std::lock_guard<std::recursive_mutex> guard(other->lock);
            otherName = other->config.name;
        }
        record->eventLog.addMessage(ids::kLogDuplicateDevice, otherName);
    }
    record->notifyChanged();
}

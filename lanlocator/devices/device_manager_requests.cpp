// Requests from other threads, run on the completion thread: the list's changes.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/device_manager_internal.h"
#include "platform/last_error.h"

#include <cstring>

using namespace device_manager_detail;

// Turns calls from other threads into requests that requests_ hands to the completion thread.
// There, execute dispatches each request by type, with the record and second argument packed into
// integers. addDevice, deleteDevice and applyConfiguration return what the matching handler
// returned. applyEdited normalises and settles an edited configuration, then registers the result.
intptr_t CDeviceManager::execute(int type, uintptr_t first, uintptr_t second)
{
    CDeviceRecord *record = reinterpret_cast<CDeviceRecord *>(first);
    switch (type) {
    case kRequestAdd:
        return reinterpret_cast<intptr_t>(addRecord());
    case kRequestDelete:
        return removeRecord(record);
    case kRequestApply:
        return applyEdited(record, *reinterpret_cast<DeviceConfiguration *>(second));
    case kRequestCommand:
        return executeCommand(record, second);
    case kRequestReload:
        return reconcile(*reinterpret_cast<CDeviceManager *>(first),
                         *reinterpret_cast<ReloadSummary *>(second));
    }
    // An unknown request type yields 0, which the callers read as no record or failure.
    return 0;
}

CDeviceRecord *CDeviceManager::addDevice()
{
    return reinterpret_cast<CDeviceRecord *>(requests_.request(kRequestAdd, 0, 0));
}

bool CDeviceManager::deleteDevice(CDeviceRecord *record)
{
    return requests_.request(kRequestDelete, reinterpret_cast<uintptr_t>(record), 0) != 0;
}

bool CDeviceManager::applyConfiguration(CDeviceRecord *record, DeviceConfiguration &edited)
{
    return requests_.request(kRequestApply, reinterpret_cast<uintptr_t>(record),
                             reinterpret_cast<uintptr_t>(&edited)) != 0;
}

// On the completion thread, so that names and duplicates are settled one apply, add or
// delete at a time.
bool CDeviceManager::applyEdited(CDeviceRecord *record, DeviceConfiguration &edited)
{
    if (!list_.contains(record)) {
        platform::setLastError(kErrorUnknownRecord);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        // An unchanged configuration returns at once, with nothing logged or written.
        if (record->config == edited)
            return true;
    }
    DeviceConfiguration block = edited;
    block.normalise();
    const std::string name = uniqueName(block.name, record);
    // Zeroing the whole name before the copy keeps the bytes after the name equal, since
    // operator== compares blocks byte for byte.
    std::memset(block.name, 0, sizeof block.name);
    std::memcpy(block.name, name.data(), name.size());
    CDeviceRecord *duplicate = findDuplicate(record, block);
    std::string duplicateName;
    if (duplicate) {
        // A duplicate does not stop the apply; the edited record is stored disabled and the clash
        // is logged.
        block.enabled = 0;
        std::lock_guard<std::recursive_mutex> guard(duplicate->lock);
        duplicateName = duplicate->config.name;
    }
    bool renamed;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        renamed = std::strcmp(record->config.name, block.name) != 0;
        record->config = block;
    }
    if (renamed)
        record->eventLog.setName(name);
    // The caller's block is overwritten with what was stored, so the caller sees the final name
    // and enabled flag.
    edited = block;
    record->eventLog.addMessage(ids::kLogConfigurationChanged);
    if (duplicate)
        record->eventLog.addMessage(ids::kLogDuplicateDevice, duplicateName);
    record->notifyChanged();
    const bool applied = registerRecord(record);
    // The error left by registerRecord is kept across writeConfiguration and set again, so the
    // caller reads the registration's error.
    const uint32_t error = platform::lastError();
    writeConfiguration();
    platform::setLastError(error);
    return applied;
}

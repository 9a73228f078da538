// Registration of records with the switch library.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/device_manager_internal.h"
#include "lanlocator/devices/zncp_api.h"
#include "platform/last_error.h"

#include <algorithm>
#include <cstring>

using namespace device_manager_detail;

namespace {

// Registers records with the switch library and keeps that registration in step with each record's
// configuration. It stores the identifier in registeredId and moves the record between the
// not-registered and not-answering states. libraryConfig turns a configuration into the library's
// device block. registerRecord chooses to add, change, re-register or unregister, and
// unregisterRecord removes the device and returns the record to not-registered.
ZncpDeviceConfig libraryConfig(const DeviceConfiguration &c)
{
    ZncpDeviceConfig d{};
    d.size = 4;
    d.deviceId = c.deviceId;
    std::memcpy(d.key, c.key, sizeof c.key);
    d.address = c.address;
    d.port = c.port;
    // The period is in milliseconds; capping at 86400 seconds keeps it at most 86 400 000, and a
    // 30-second timeout becomes 30000.
    d.period = std::min(c.timeout, kMaxTimeoutSeconds) * 1000;
    return d;
}

}  // namespace

bool CDeviceManager::registerRecord(CDeviceRecord *record)
{
    if (!api_) {
        platform::setLastError(kErrorNoLibrary);
        return false;
    }
    const DeviceConfiguration config = record->configuration();
    uint32_t registered;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        registered = record->registeredId;
    }
    if (registered) {
        // A changed model or factory number changes deviceId, so the old identifier is removed and
        // the record is registered afresh through the unregistered path.
        if (registered != config.deviceId) {
            if (!unregisterRecord(record))
                return false;
            return registerRecord(record);
        }
        if (!config.enabled)
            return unregisterRecord(record);
        // Demo records never reach the library, so there is nothing to change.
        if (config.isDemo())
            return true;
        const ZncpDeviceConfig device = libraryConfig(config);
        if (api_->ZNCPH_ChangeDeviceParameters(&device) != 0) {
            platform::setLastError(kErrorLibraryRefused);
            return false;
        }
        return true;
    }
    if (!config.enabled) {
        platform::setLastError(kErrorDisabled);
        return false;
    }
    // Registered first, so the link events of the first poll find the record in state 3.
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        record->registeredId = config.deviceId;
    }
    record->notifyChanged();
    setState(record, kStateNotAnswering);
    if (!config.isDemo()) {
        const ZncpDeviceConfig device = libraryConfig(config);
        // The record's address is the library's data for this device; if the library refuses, the
        // identifier and state are rolled back.
        if (api_->ZNCPH_AddDeviceToList(&device, reinterpret_cast<uintptr_t>(record)) != 0) {
            {
                std::lock_guard<std::recursive_mutex> guard(record->lock);
                record->registeredId = 0;
            }
            record->notifyChanged();
            setState(record, kStateNotRegistered);
            platform::setLastError(kErrorLibraryRefused);
            return false;
        }
    }
    return true;
}

bool CDeviceManager::unregisterRecord(CDeviceRecord *record)
{
    if (!api_) {
        platform::setLastError(kErrorNoLibrary);
        return false;
    }
    uint32_t id;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        id = record->registeredId;
    }
    // Demo identifiers skip the library; a refused removal leaves registeredId and state as they
    // were.
    if (!isDemoIdentifier(id) && api_->ZNCPH_RemoveDeviceFromList(id) != 0) {
        platform::setLastError(kErrorDisabled);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        record->registeredId = 0;
    }
    record->notifyChanged();
    setState(record, kStateNotRegistered);
    return true;
}

void CDeviceManager::registerAll()
{
    for (CDeviceRecord *r : devices())
        registerRecord(r);
}

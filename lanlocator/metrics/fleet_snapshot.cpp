/*
 * Copies the device manager's records into plain snapshots, so the monitoring endpoints can format
 * them without holding any record lock.
 */
#include "lanlocator/metrics/fleet_snapshot.h"

#include "lanlocator/devices/device_manager.h"
#include "zncp_lib/device_identity.h"

#include <cstring>

FleetSnapshot takeFleetSnapshot(const CDeviceManager &manager)
{
    FleetSnapshot fleet;
    fleet.switchLibraryLoaded = manager.isApiLoaded();
    const std::vector<CDeviceRecord *> records = manager.devices();
    fleet.devices.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const CDeviceRecord &record = *records[i];
        DeviceSnapshot &d = fleet.devices[i];
        uint32_t factoryNumber;
        {
            // Only the copy happens under the lock. The identifier is derived after the lock is
            // released, from the copied model code and factory number.
            std::lock_guard<std::recursive_mutex> guard(record.lock);
            std::memcpy(d.name, record.config.name, sizeof d.name);
            d.modelCode = record.config.modelCode;
            factoryNumber = record.config.factoryNumber;
            d.address = record.config.address;
            d.state = record.state;
            d.reported = record.reported;
            d.statistics = record.statistics;
        }
        // Terminates the name even when the configured name fills the whole array.
        d.name[sizeof d.name - 1] = 0;
        d.deviceId = zncp::deviceIdentifier(d.modelCode, factoryNumber);
    }
    return fleet;
}

#pragma once
#include "lanlocator/devices/device_record.h"
#include "lanlocator/devices/device_statistics.h"
#include "lanlocator/metrics/process_snapshot.h"

#include <cstdint>
#include <vector>

class CDeviceManager;

// What the monitoring endpoints show of one device, copied under its record lock and
// nothing more: the key stays in the record.
struct DeviceSnapshot {
    char name[sizeof DeviceConfiguration::name];
    uint32_t deviceId;
    uint32_t modelCode;
    uint32_t address;  // configured, network order; 0: not set
    int state;
    zncph::ParameterBlock reported;
    DeviceStatistics statistics;
};

struct FleetSnapshot {
    std::vector<DeviceSnapshot> devices;
    bool switchLibraryLoaded = false;
    ProcessSnapshot process;  // filled by the server for each scrape
};

// Copies every device of the manager, holding each record's lock only for the copy. Safe
// from any thread as long as no record is deleted meanwhile: the console front end, which
// serves the endpoints, never deletes one.
FleetSnapshot takeFleetSnapshot(const CDeviceManager &manager);

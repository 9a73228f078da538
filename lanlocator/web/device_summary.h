#pragma once
#include "lanlocator/devices/device_record.h"

#include <cstdint>
#include <string>
#include <vector>

class CDeviceManager;

namespace web {

// What the pages show of one device, copied under its record lock; the key stays in the
// record.
struct DeviceSummary {
    std::string name;
    uint32_t deviceId = 0;
    uint32_t modelCode = 0;
    uint32_t factoryNumber = 0;
    uint32_t address = 0;      // configured, network order; 0: not set
    uint32_t lastAddress = 0;  // last reported, network order; 0: unknown
    int state = kStateNotRegistered;
    zncph::ParameterBlock reported{};
    int64_t lastReportMs = 0;  // Unix ms; 0: never
    const char *pendingCommand = nullptr;
    bool commandAccepted = false;
    uint32_t commandSecondsLeft = 0;
    int commandResult = 0;
    bool anyCommandEnded = false;
};

DeviceSummary summarizeDevice(const CDeviceRecord &record);
std::vector<DeviceSummary> summarizeFleet(const CDeviceManager &manager);

// The device's part of page addresses: its identifier as eight lower-case hex digits.
std::string deviceKey(uint32_t deviceId);
// The identifier of a key; nullopt unless exactly eight hex digits.
bool parseDeviceKey(std::string_view key, uint32_t &deviceId);

// Texts of a summary's values that do not depend on the language.
std::string dottedAddress(uint32_t address);  // network order
std::string versionText(const uint32_t parts[4]);
// The address a device is reached at: the last reported, else the configured one; 0: none.
uint32_t shownAddress(const DeviceSummary &device);

}  // namespace web

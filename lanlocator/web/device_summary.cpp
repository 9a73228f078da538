/*
 * Copies what the pages show of a device out of its CDeviceRecord while holding the record lock,
 * and turns identifiers and addresses into the texts used in page addresses and cells.
 * summarizeFleet summarizes one record at a time, so a fleet list is a series of per-device copies
 * and not one snapshot. deviceKey and parseDeviceKey convert between an identifier and its
 * eight-digit key in both directions.
 */
#include "lanlocator/web/device_summary.h"

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/resources/text_format.h"
#include "platform/tick_count.h"
#include "zncp_lib/device_identity.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace web {

namespace {

constexpr size_t kKeyDigits = 8;
constexpr uint32_t kMsPerSecond = 1000;

}  // namespace

DeviceSummary summarizeDevice(const CDeviceRecord &record)
{
    DeviceSummary d;
    std::lock_guard<std::recursive_mutex> guard(record.lock);
    // The name array need not be NUL-terminated: strnlen stops at the first NUL or at the array's
    // size.
    d.name.assign(record.config.name, strnlen(record.config.name, sizeof record.config.name));
    d.modelCode = record.config.modelCode;
    d.factoryNumber = record.config.factoryNumber;
    d.deviceId = zncp::deviceIdentifier(d.modelCode, d.factoryNumber);
    d.address = record.config.address;
    d.lastAddress = record.lastAddress;
    d.state = record.state;
    d.reported = record.reported;
    d.lastReportMs = record.statistics.lastReportMs;
    d.pendingCommand = record.pendingCommand;
    d.commandAccepted = record.pendingCommand && record.commandDeadlineKnown;
    if (d.commandAccepted) {
        // The difference is taken as a signed 32-bit value, so a tick counter that has wrapped
        // still gives the right sign. For example, 2500 ms left gives 2 s, and a deadline already
        // passed gives 0.
        const int32_t left = int32_t(record.commandDeadline - platform::tickCount());
        d.commandSecondsLeft = left > 0 ? uint32_t(left) / kMsPerSecond : 0;
    }
    d.commandResult = record.commandResult;
    // Any recorded outcome counts, even when a later command is pending.
    d.anyCommandEnded = record.statistics.outcomeCount > 0;
    return d;
}

std::vector<DeviceSummary> summarizeFleet(const CDeviceManager &manager)
{
    std::vector<DeviceSummary> fleet;
    const std::vector<CDeviceRecord *> records = manager.devices();
    fleet.reserve(records.size());
    for (const CDeviceRecord *record : records)
        fleet.push_back(summarizeDevice(*record));
    return fleet;
}

std::string deviceKey(uint32_t deviceId)
{
    char text[kKeyDigits + 1];
    // Always eight lower-case digits with zeros in front: 0x1A2B gives "00001a2b".
    std::snprintf(text, sizeof text, "%08x", deviceId);
    return text;
}

bool parseDeviceKey(std::string_view key, uint32_t &deviceId)
{
    if (key.size() != kKeyDigits)
        return false;
    uint32_t value = 0;
    for (char c : key) {
        int digit;
        // Only lower-case hex is accepted, matching deviceKey, so "00001A2B" is rejected. deviceId
        // is left unchanged on any failure.
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = value << 4 | uint32_t(digit);
    }
    deviceId = value;
    return true;
}

std::string dottedAddress(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    // The address stays in network order as inet_ntop expects. A failed conversion gives an empty
    // string.
    return inet_ntop(AF_INET, &a, text, sizeof text) ? text : "";
}

std::string versionText(const uint32_t parts[4])
{
    return resources::formatText("%01X.%01X.%02X.%04X", {parts[0], parts[1], parts[2], parts[3]});
}

uint32_t shownAddress(const DeviceSummary &device)
{
    return device.lastAddress ? device.lastAddress : device.address;
}

}  // namespace web

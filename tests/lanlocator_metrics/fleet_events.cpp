/*
 * Feeds synthetic protocol events to a CDeviceManager record through
 * CDeviceManager::eventCallback, with the record pointer as the callback's data word. This lets
 * metrics tests drive a device to answering and fully reported without a network.
 * addReportingDevice adds a record and names it under its lock, then sends the link event before
 * the parameter report.
 */
#include "tests/lanlocator_metrics/fleet_events.h"

#include "lanlocator/devices/device_manager.h"
#include "zncp_switches/zncph.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <vector>

namespace metricstest {

namespace {

constexpr uint32_t kLinkAnswering = 3;
constexpr uint32_t kReportWords = 28;
// Payloads begin with their own size in bytes: the report is one size word plus 28 words, 4 + 112
// = 116, and the link and result events are two words, 8.
constexpr uint32_t kReportSize = 4 + 4 * kReportWords;
constexpr uint32_t kResultSize = 8;

bool event(CDeviceRecord *record, int kind, std::vector<uint32_t> payload)
{
    // True only when the callback returns zero.
    return CDeviceManager::eventCallback(kind, payload.data(), reinterpret_cast<uintptr_t>(record)) == 0;
}

}  // namespace

bool answer(CDeviceRecord *record)
{
    return event(record, ZNCPH_EVENT_LINK, {8, kLinkAnswering});
}

bool reportEverything(CDeviceRecord *record, uint32_t responseAddress)
{
    std::vector<uint32_t> report(1 + kReportWords, 0);
    report[0] = kReportSize;
    uint32_t *block = report.data() + 1;
    // All ten low mask bits except the unused one, used for both the changed mask and the present
    // mask.
    const uint32_t all = 0x3FF & ~uint32_t(zncph::kBitUnused);
    block[0] = all;  // changed
    block[1] = 4;
    block[3] = inet_addr("10.0.0.77");
    const uint32_t versions[4][4] = {{1, 2, 3, 0x45}, {1, 1, 2, 0x100}, {2, 1, 1, 7}, {3, 1, 0, 2}};
    std::memcpy(block + 4, versions, sizeof versions);
    const uint32_t tag6[4] = {1, 2, 3, 4};
    std::memcpy(block + 20, tag6, sizeof tag6);
    block[24] = 2;
    block[25] = 1;
    block[26] = all;  // present
    block[27] = responseAddress;
    return event(record, ZNCPH_EVENT_PARAMETERS, report);
}

bool endCommand(CDeviceRecord *record, int result)
{
    return event(record, ZNCPH_EVENT_CONTROL_RESULT, {kResultSize, uint32_t(result)});
}

CDeviceRecord *addReportingDevice(CDeviceManager &manager, const std::string &name, uint32_t factoryNumber,
                                  uint32_t address, uint32_t reportFrom)
{
    // Returns nullptr when the manager adds no record; the results of the two events are not
    // checked.
    CDeviceRecord *record = manager.addDevice();
    if (!record)
        return nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        std::snprintf(record->config.name, sizeof record->config.name, "%s", name.c_str());
        record->config.factoryNumber = factoryNumber;
        record->config.address = address;
        record->config.normalise();
    }
    answer(record);
    reportEverything(record, reportFrom);
    return record;
}

}  // namespace metricstest

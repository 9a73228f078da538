#include "tests/lanlocator_metrics/fleet_fixture.h"

#include "zncp_switches/zncph.h"

#include <arpa/inet.h>
#include <cstring>
#include <vector>

namespace metricstest {

namespace {

constexpr uint32_t kLinkAnswering = 3;
constexpr uint32_t kReportWords = 28;
constexpr uint32_t kReportSize = 4 + 4 * kReportWords;
constexpr uint32_t kTimeoutResult = uint32_t(-851);

void event(CDeviceRecord *record, int kind, std::vector<uint32_t> payload)
{
    ASSERT_EQ(CDeviceManager::eventCallback(kind, payload.data(), reinterpret_cast<uintptr_t>(record)), 0);
}

void configure(CDeviceRecord *record, const char *name, uint32_t factoryNumber, uint32_t address)
{
    std::lock_guard<std::recursive_mutex> guard(record->lock);
    std::memset(record->config.name, 0, sizeof record->config.name);
    std::strncpy(record->config.name, name, sizeof record->config.name - 1);
    std::strncpy(record->config.key, kDeviceKey, sizeof record->config.key - 1);
    record->config.factoryNumber = factoryNumber;
    record->config.address = address;
    record->config.normalise();
}

}  // namespace

void WatchedFleet::SetUp()
{
    ASSERT_TRUE(devicetest::loadEnglishBundle());
    devicetest::logIn("admin", kPassword);
    manager.setWorkDirectory(dir.path().string());
    shield = manager.addDevice();
    beta = manager.addDevice();
    ASSERT_TRUE(shield && beta);
    configure(shield, kAwkwardName, 301, inet_addr("10.0.0.9"));
    configure(beta, "Beta", 302, 0);

    event(shield, ZNCPH_EVENT_LINK, {8, kLinkAnswering});
    // Mode 4, tag 7 10.0.0.77, versions 1.2.03.0045 .. 3.1.00.0002, tag 6 1.2.3.4, kind 2.1,
    // response address 10.0.0.9: everything present.
    std::vector<uint32_t> report(1 + kReportWords, 0);
    report[0] = kReportSize;
    uint32_t *block = report.data() + 1;
    const uint32_t all = 0x3FF & ~uint32_t(kBitWord2);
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
    block[27] = inet_addr("10.0.0.9");
    event(shield, ZNCPH_EVENT_PARAMETERS, report);

    // A restart that could not be sent (the manager has no library: 632), and a shutdown
    // the device never acknowledged (-851).
    ASSERT_FALSE(manager.rebootInNormalMode(shield, false));
    {
        std::lock_guard<std::recursive_mutex> guard(shield->lock);
        shield->pendingCommand = CDeviceManager::kShutdown;
    }
    event(shield, ZNCPH_EVENT_CONTROL_RESULT, {8, kTimeoutResult});
}

}  // namespace metricstest

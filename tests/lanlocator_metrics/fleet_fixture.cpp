#include "tests/lanlocator_metrics/fleet_fixture.h"

#include "tests/lanlocator_metrics/fleet_events.h"

#include <arpa/inet.h>
#include <cstring>

namespace metricstest {

namespace {

constexpr int kTimeoutResult = -851;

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

    ASSERT_TRUE(answer(shield));
    ASSERT_TRUE(reportEverything(shield, inet_addr("10.0.0.9")));

    // A restart that could not be sent (the manager has no library: 632), and a shutdown
    // the device never acknowledged (-851).
    ASSERT_FALSE(manager.rebootInNormalMode(shield, false));
    {
        std::lock_guard<std::recursive_mutex> guard(shield->lock);
        shield->pendingCommand = CDeviceManager::kShutdown;
    }
    ASSERT_TRUE(endCommand(shield, kTimeoutResult));
}

}  // namespace metricstest

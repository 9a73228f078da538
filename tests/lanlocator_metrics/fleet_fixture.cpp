/*
 * Builds the WatchedFleet state in a fixed order. It loads the English bundle, logs in, gives the
 * manager a temporary work directory and adds two device records, then configures both. It then
 * feeds the first record an answer, a full parameter report, a refused restart and a shutdown that
 * ends with kTimeoutResult. Every event goes through the fleet_events helpers, so the record sees
 * them as the switch library would deliver them.
 */
#include "tests/lanlocator_metrics/fleet_fixture.h"

#include "tests/lanlocator_metrics/fleet_events.h"

#include <arpa/inet.h>
#include <cstring>

namespace metricstest {

namespace {

constexpr int kTimeoutResult = -851;

// The record's lock is held while its config is written. The name is zeroed first and then copied
// with one byte to spare, so an over-long name is cut and stays terminated.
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
    manager_.setWorkDirectory(dir_.path().string());
    shield_ = manager_.addDevice();
    beta_ = manager_.addDevice();
    ASSERT_TRUE(shield_ && beta_);
    configure(shield_, kAwkwardName, 301, inet_addr("10.0.0.9"));
    configure(beta_, "Beta", 302, 0);

    ASSERT_TRUE(answer(shield_));
    ASSERT_TRUE(reportEverything(shield_, inet_addr("10.0.0.9")));

    // A restart that could not be sent (the manager has no library: 632), and a shutdown
    // the device never acknowledged (-851).
    ASSERT_FALSE(manager_.rebootInNormalMode(shield_, false));
    {
        std::lock_guard<std::recursive_mutex> guard(shield_->lock);
        // endCommand ends the record's pending command, so one is set here by hand, under the
        // lock, before the timeout result is fed.
        shield_->pendingCommand = CDeviceManager::kShutdown;
    }
    ASSERT_TRUE(endCommand(shield_, kTimeoutResult));
}

}  // namespace metricstest

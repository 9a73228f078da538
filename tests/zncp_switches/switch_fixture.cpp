#include "tests/zncp_switches/switch_fixture.h"

#include <arpa/inet.h>

#include <cstring>

#include "zncp_lib/device_identity.h"

namespace {

constexpr uint32_t kModelCode = 0x5101;
constexpr uint32_t kFirstFactoryNumber = 1000;
constexpr const char *kKeyText = "0123456789ABCDEFabcdef";

}  // namespace

uint32_t SwitchFixture::newDeviceId()
{
    static uint32_t factoryNumber = kFirstFactoryNumber;
    return zncp::deviceIdentifier(kModelCode, factoryNumber++);
}

void SwitchFixture::startSimulator(uint32_t deviceId, const std::vector<std::string> &options)
{
    char id[16];
    std::snprintf(id, sizeof id, "%08X", deviceId);
    std::vector<std::string> arguments = {"--id", id};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const uint16_t port = sim_ ? sim_->port() : 0;
    sim_.reset();
    sim_ = std::make_unique<testsupport::ZncpSimProcess>(arguments, port);
    ASSERT_TRUE(sim_->running()) << sim_->log();
    ASSERT_NE(sim_->port(), 0) << sim_->log();
    host().clearTargets();
    host().addTarget(sim_->port());
}

ZncpDeviceConfig SwitchFixture::deviceConfig(uint32_t deviceId, uint32_t periodMs)
{
    ZncpDeviceConfig config{};
    config.size = 4;
    config.deviceId = deviceId;
    std::strncpy(config.key, kKeyText, sizeof config.key - 1);
    config.port = htons(22333);
    config.period = periodMs;
    return config;
}

int SwitchFixture::addDevice(uint32_t deviceId, uint32_t periodMs, uintptr_t tag)
{
    const ZncpDeviceConfig config = deviceConfig(deviceId, periodMs);
    const int rc = ZNCPH_AddDeviceToList(&config, tag);
    if (rc == 0)
        added_.push_back(deviceId);
    return rc;
}

void SwitchFixture::bringOnline(uint32_t deviceId, uint32_t periodMs, uintptr_t tag)
{
    const size_t from = events().size();
    ASSERT_EQ(addDevice(deviceId, periodMs, tag), 0);
    ASSERT_TRUE(waitFor(testsupport::parameters(tag), from)) << eventLog() << sim_->log();
}

void SwitchFixture::TearDown()
{
    for (uint32_t id : added_)
        ZNCPH_RemoveDeviceFromList(id);
    added_.clear();
    sim_.reset();
    host().clearTargets();
    // Let late replies to closed sessions drain before the next test.
    host().runFor(50);
    events().clear();
}

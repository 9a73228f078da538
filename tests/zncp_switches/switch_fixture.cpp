#include "tests/zncp_switches/switch_fixture.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "zncp_lib/device_identity.h"

namespace {

constexpr uint32_t kModelCode = 0x5101;
constexpr uint32_t kFirstFactoryNumber = 1000;
constexpr const char *kKeyText = "0123456789ABCDEFabcdef";

// True when the simulator's drop counts name a request with a bad header or trailer.
bool droppedMalformedRequests(const std::string &log)
{
    for (size_t at = 0; (at = log.find("dropped: header ", at)) != std::string::npos; ++at) {
        unsigned header = 0;
        unsigned trailer = 0;
        if (std::sscanf(log.c_str() + at, "dropped: header %u, trailer %u", &header, &trailer) == 2 &&
            (header != 0 || trailer != 0))
            return true;
    }
    return false;
}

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
    // The simulator checks every request's header and trailer: the library sent none it
    // had to drop. (Requests outside a session can be right: a restarted device forgot it.)
    if (sim_) {
        const std::string log = sim_->log();
        EXPECT_FALSE(droppedMalformedRequests(log)) << log;
    }
    sim_.reset();
    host().clearTargets();
    // Let late replies to closed sessions drain before the next test.
    host().runFor(50);
    events().clear();
}

// Shut-down and a second initialisation, as a host replaced within one process sees them. The
// library is process-wide, so this suite has a process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/switch_host.h"
#include "tests/support/zncpsim_process.h"
#include "zncp_lib/device_identity.h"

namespace {

using namespace testsupport;

constexpr uint32_t kPeriodMs = 300;
constexpr uint32_t kWaitMs = 10000;
constexpr uintptr_t kTag = 7;
constexpr uintptr_t kControlTag = 8;
constexpr uintptr_t kSecondTag = 9;
constexpr uint32_t kNormalMode = 4;
// The device stays away for a minute after the restart, so the command is still running.
const std::vector<std::string> kSlowRestart = {"--ack", "100:60000", "--restart-ms", "60000"};

std::string idText(uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", id);
    return text;
}

ZncpDeviceConfig deviceConfig(uint32_t id)
{
    ZncpDeviceConfig device{};
    device.size = 4;
    device.deviceId = id;
    device.period = kPeriodMs;
    return device;
}

TEST(SwitchShutdown, EndsARunningRestartStopsEverythingAndInitialisesAgainWithDevicesPolledAtOnce)
{
    SwitchHost &host = SwitchHost::instance();
    const uint32_t id = zncp::deviceIdentifier(0x5101, 3000);
    std::vector<std::string> options = {"--id", idText(id)};
    options.insert(options.end(), kSlowRestart.begin(), kSlowRestart.end());
    ZncpSimProcess sim(options);
    ASSERT_TRUE(sim.running()) << sim.log();
    host.addTarget(sim.port());

    const ZncpDeviceConfig device = deviceConfig(id);
    ASSERT_EQ(ZNCPH_AddDeviceToList(&device, kTag), 0);
    ASSERT_TRUE(host.waitFor(parameters(kTag), kWaitMs)) << host.events().dump();
    const uint32_t command[3] = {12, kNormalMode, 0};
    ASSERT_EQ(ZNCPH_DeviceControl(id, 1, command, kControlTag), 0);
    ASSERT_TRUE(host.waitFor(accepted(60000), kWaitMs)) << host.events().dump() << sim.log();
    host.runFor(2 * kPeriodMs);  // probing

    const size_t before = host.events().size();
    ASSERT_EQ(ZNCPH_Shutdown(), 0);
    // The host hears once that the restart will not end by itself.
    ASSERT_EQ(host.events().size(), before + 1) << host.events().dump(before);
    const RecordedEvent &abandoned = host.events().events()[before];
    EXPECT_TRUE(EventRecorder::matches(abandoned, result(ZNCPH_RESULT_ABANDONED)))
        << host.events().dump(before);
    EXPECT_EQ(abandoned.tag, kControlTag);
    EXPECT_EQ(host.armedTimers(), 0u) << "neither polls, probes, deadlines nor the sessions' timers";

    const uint64_t sent = host.datagramsSent();
    host.runFor(4 * kPeriodMs);
    EXPECT_EQ(host.datagramsSent(), sent);
    EXPECT_EQ(host.events().size(), before + 1) << host.events().dump(before);

    EXPECT_EQ(ZNCPH_Shutdown(), -1);
    EXPECT_EQ(ZNCPH_AddDeviceToList(&device, kTag), -1);
    EXPECT_EQ(ZNCPH_ChangeDeviceParameters(&device), -1);
    EXPECT_EQ(ZNCPH_RemoveDeviceFromList(id), -1);
    EXPECT_EQ(ZNCPH_DeviceControl(id, 1, command, kTag), -1);
    EXPECT_EQ(ZNCPH_UDP_HandleReceivedPacket(command, sizeof command, 0, 0, 0), -1);

    // A new host (here the same one again) starts the library afresh: its first device is
    // polled during the add and comes online.
    const uint32_t secondId = zncp::deviceIdentifier(0x5101, 3001);
    ZncpSimProcess secondSim({"--id", idText(secondId)});
    ASSERT_TRUE(secondSim.running()) << secondSim.log();
    host.clearTargets();
    host.addTarget(secondSim.port());
    ASSERT_EQ(host.initializeLibrary(), 0);
    EXPECT_EQ(host.initializeLibrary(), -1) << "once until the next shut-down";
    const size_t restarted = host.events().size();
    const uint64_t sentBefore = host.datagramsSent();
    const ZncpDeviceConfig second = deviceConfig(secondId);
    ASSERT_EQ(ZNCPH_AddDeviceToList(&second, kSecondTag), 0);
    EXPECT_EQ(host.datagramsSent(), sentBefore + 1) << "polled at once";
    EXPECT_NE(host.events().find(link(2, kSecondTag), restarted), EventRecorder::npos)
        << host.events().dump();
    EXPECT_TRUE(host.waitFor(parameters(kSecondTag), kWaitMs, restarted))
        << host.events().dump(restarted) << secondSim.log();
    EXPECT_EQ(ZNCPH_RemoveDeviceFromList(secondId), 0);
}

}  // namespace

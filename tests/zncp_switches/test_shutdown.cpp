// The library can be shut down once per process, so this suite has a process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/switch_host.h"
#include "tests/support/zncpsim_process.h"
#include "zncp_lib/device_identity.h"

namespace {

using namespace testsupport;

TEST(SwitchShutdown, StopsEveryPollAndSessionAndRefusesFurtherCalls)
{
    constexpr uint32_t kPeriodMs = 300;
    constexpr uint32_t kWaitMs = 10000;
    constexpr uintptr_t kTag = 7;
    SwitchHost &host = SwitchHost::instance();
    const uint32_t id = zncp::deviceIdentifier(0x5101, 3000);
    char idText[16];
    std::snprintf(idText, sizeof idText, "%08X", id);
    ZncpSimProcess sim({"--id", idText});
    ASSERT_TRUE(sim.running()) << sim.log();
    host.addTarget(sim.port());

    ZncpDeviceConfig device{};
    device.size = 4;
    device.deviceId = id;
    device.period = kPeriodMs;
    ASSERT_EQ(ZNCPH_AddDeviceToList(&device, kTag), 0);
    ASSERT_TRUE(host.waitFor(parameters(kTag), kWaitMs)) << host.events().dump();

    ASSERT_EQ(ZNCPH_Shutdown(), 0);
    const uint64_t sent = host.datagramsSent();
    const size_t events = host.events().size();
    // Neither polls nor the session's keep-alives go on after the table is gone.
    host.runFor(4 * kPeriodMs);
    EXPECT_EQ(host.datagramsSent(), sent);
    EXPECT_EQ(host.events().size(), events) << host.events().dump(events);

    const uint32_t command[3] = {12, 4, 0};
    EXPECT_EQ(ZNCPH_Shutdown(), -1);
    EXPECT_EQ(ZNCPH_AddDeviceToList(&device, kTag), -1);
    EXPECT_EQ(ZNCPH_ChangeDeviceParameters(&device), -1);
    EXPECT_EQ(ZNCPH_RemoveDeviceFromList(id), -1);
    EXPECT_EQ(ZNCPH_DeviceControl(id, 1, command, kTag), -1);
    EXPECT_EQ(ZNCPH_UDP_HandleReceivedPacket(command, sizeof command, 0, 0, 0), -1);
    // The protocol library stays initialised, so the library cannot start again.
    const ZncpHostConfig config = SwitchHost::hostConfig();
    EXPECT_EQ(ZNCPH_Initialize(
                  &config, [](int, const void *, uintptr_t) { return 0; }, nullptr),
              -1);
}

}  // namespace

/*
 * Tests for the device list kept by the switch library: how many devices it holds, duplicate ids,
 * the demo device, the events a removal sends, and refused arguments. Devices are added through
 * the fixture's addDevice helper, and each one gets its own tag (kTagBase plus an index), so every
 * event can be traced to one device. When a test removes a device itself, or takes out an entry it
 * should not keep, it also erases that id from added_, which keeps added_ listing only devices
 * still in the library's table.
 */
#include "tests/zncp_switches/switch_fixture.h"

#include "zncp_lib/device_identity.h"

namespace {

using namespace testsupport;

// Pointer-sized tags must come back whole.
constexpr uintptr_t kTagBase = uintptr_t(0x7F0012345678ull) << 16;

class DeviceList : public SwitchFixture {};

// Fills all 256 slots, then checks that the table refuses a 257th device and a duplicate, still
// takes the demo device, and frees a slot on removal.
TEST_F(DeviceList, HoldsTwoHundredFiftySixDevicesAndRefusesMoreAndDuplicates)
{
    // No simulator: the polls fail at the send and the devices report link loss.
    constexpr unsigned kCapacity = 256;
    // A one-minute period means each device is polled just once during the short test, when it is
    // added.
    constexpr uint32_t kLongPeriodMs = 60000;
    std::vector<uint32_t> ids;
    for (unsigned i = 0; i < kCapacity; ++i) {
        ids.push_back(newDeviceId());
        ASSERT_EQ(addDevice(ids.back(), kLongPeriodMs, kTagBase + i), 0) << i;
    }
    // The 257th device gets a fresh id and tag, so the only reason for the refusal is the full
    // table.
    EXPECT_EQ(addDevice(newDeviceId(), kLongPeriodMs, kTagBase + kCapacity), -1) << "257th device";
    EXPECT_EQ(addDevice(ids.front(), kLongPeriodMs, kTagBase), -1) << "duplicate";
    // The demo device never enters the table, so even a full table accepts it.
    EXPECT_EQ(addDevice(zncp::kDemoDeviceId, kLongPeriodMs, kTagBase + 999), 0);
    // The demo device was recorded in added_ by addDevice, but the table never holds it, so its id
    // comes out of added_ again.
    added_.pop_back();

    // Removing one makes room again, and the duplicate check still holds for the rest.
    const size_t from = events().size();
    // Removal reports its link loss before it returns: exactly one event, link state 1 with the
    // removed device's own tag (kTagBase + 17).
    ASSERT_EQ(ZNCPH_RemoveDeviceFromList(ids[17]), 0);
    ASSERT_EQ(events().size(), from + 1);
    EXPECT_TRUE(EventRecorder::matches(events().events()[from], link(1, kTagBase + 17)))
        << events().dump(from);
    // Keeps added_ from naming a device the table no longer holds.
    std::erase(added_, ids[17]);
    EXPECT_EQ(ZNCPH_RemoveDeviceFromList(ids[17]), -1) << "already removed";
    // A slot is free now, but ids[18] is still listed, so the duplicate check refuses it; the tag
    // has no part in the check.
    EXPECT_EQ(addDevice(ids[18], kLongPeriodMs, kTagBase), -1);
    EXPECT_EQ(addDevice(ids[17], kLongPeriodMs, kTagBase + 17), 0);
}

// With a simulator answering all 256 ids and a one-second period, three full rounds of reports
// must come in and no device may lose its link.
TEST_F(DeviceList, FullTablePolledEverySecondKeepsEveryLink)
{
    // Poll and keep-alive together would need two of the protocol's 256 tag lists per device.
    constexpr unsigned kCapacity = 256;
    constexpr uint32_t kPeriodMs = 1000;
    constexpr unsigned kRounds = 3;
    std::vector<uint32_t> ids;
    std::vector<std::string> options;
    for (unsigned i = 0; i < kCapacity; ++i) {
        ids.push_back(newDeviceId());
        char id[16];
        // Eight upper-case hex digits plus the NUL fit in the 16-byte buffer, and the simulator
        // takes each one after its own --id option.
        std::snprintf(id, sizeof id, "%08X", ids.back());
        options.insert(options.end(), {"--id", id});
    }
    options.push_back("--quiet");
    startSimulator(ids.front(), options);
    for (unsigned i = 0; i < kCapacity; ++i)
        ASSERT_EQ(addDevice(ids[i], kPeriodMs, kTagBase + i), 0);
    ASSERT_TRUE(
        host().runUntil([&] { return events().count(parameters()) >= kRounds * kCapacity; }, 6 * kWaitMs))
        << events().count(parameters()) << " reports";
    EXPECT_EQ(events().count(link(1)), 0u) << eventLog();
    for (unsigned i = 0; i < kCapacity; ++i)
        EXPECT_GE(events().count(parameters(kTagBase + i)), 1u) << i;
}

// The demo device is accepted by add, change and remove, yet it sends no event in 500 ms, its
// removal sends no link loss, and control of it is refused.
TEST_F(DeviceList, DemoDeviceIsAcceptedButNeverPolled)
{
    const uintptr_t tag = kTagBase + 1;
    const ZncpDeviceConfig demo = deviceConfig(zncp::kDemoDeviceId, 100);
    startSimulator(zncp::kDemoDeviceId);
    EXPECT_EQ(ZNCPH_AddDeviceToList(&demo, tag), 0);
    EXPECT_EQ(ZNCPH_ChangeDeviceParameters(&demo), 0);
    host().runFor(500);
    EXPECT_EQ(ZNCPH_RemoveDeviceFromList(zncp::kDemoDeviceId), 0);
    EXPECT_EQ(events().size(), 0u) << eventLog();
    const uint32_t command[3] = {12, 4, 0};
    EXPECT_EQ(ZNCPH_DeviceControl(zncp::kDemoDeviceId, 1, command, tag), -1);
}

TEST_F(DeviceList, RemovalReportsLinkLossWithTheDevicesTag)
{
    const uint32_t first = newDeviceId();
    const uint32_t second = newDeviceId();
    startSimulator(first);
    bringOnline(first, kShortPeriodMs, kTagBase + 1);
    ASSERT_EQ(addDevice(second, kShortPeriodMs, kTagBase + 2), 0);

    const size_t from = events().size();
    ASSERT_EQ(ZNCPH_RemoveDeviceFromList(first), 0);
    std::erase(added_, first);
    ASSERT_EQ(events().size(), from + 1);
    EXPECT_TRUE(EventRecorder::matches(events().events()[from], link(1, kTagBase + 1))) << eventLog();

    // Nothing more is heard of it, while the other device goes on.
    host().runFor(3 * kShortPeriodMs);
    for (size_t i = from + 1; i < events().size(); ++i)
        EXPECT_EQ(events().events()[i].tag, kTagBase + 2) << eventLog();
    EXPECT_EQ(ZNCPH_RemoveDeviceFromList(first), -1);
}

// Null pointers, unknown ids and packets too short for a header are refused with -1, and so are
// commands of the wrong shape for a listed device.
TEST_F(DeviceList, RefusesBadArguments)
{
    const uint32_t id = newDeviceId();
    EXPECT_EQ(ZNCPH_AddDeviceToList(nullptr, 1), -1);
    EXPECT_EQ(ZNCPH_ChangeDeviceParameters(nullptr), -1);
    const ZncpDeviceConfig unknown = deviceConfig(id, 1000);
    EXPECT_EQ(ZNCPH_ChangeDeviceParameters(&unknown), -1);
    EXPECT_EQ(ZNCPH_RemoveDeviceFromList(id), -1);
    const uint32_t command[3] = {12, 4, 0};
    EXPECT_EQ(ZNCPH_DeviceControl(id, 1, command, 1), -1);
    EXPECT_EQ(ZNCPH_UDP_HandleReceivedPacket(nullptr, 10, 0, 0, 0), -1);
    EXPECT_EQ(ZNCPH_UDP_HandleReceivedPacket(command, 0, 0, 0, 0), -1);
    EXPECT_EQ(ZNCPH_UDP_HandleReceivedPacket(command, 5, 0, 0, 0), -1) << "too short for a header";

    // The control checks below need a listed device; otherwise they would fail on the unknown id
    // alone.
    ASSERT_EQ(addDevice(id, 60000, 1), 0);
    const uint32_t shortCommand[3] = {11, 4, 0};
    const uint32_t shutdown[1] = {3};
    EXPECT_EQ(ZNCPH_DeviceControl(id, 1, nullptr, 1), -1);
    // Same length as the command the other tests accept, but with a different first word, and it
    // is refused.
    EXPECT_EQ(ZNCPH_DeviceControl(id, 1, shortCommand, 1), -1);
    EXPECT_EQ(ZNCPH_DeviceControl(id, 2, shutdown, 1), -1);
    EXPECT_EQ(ZNCPH_DeviceControl(id, 3, command, 1), -1);

    // The library is initialised once per process.
    const ZncpHostConfig config = SwitchHost::hostConfig();
    // The fixture has already initialised the library in this process, so a second Initialize
    // returns -1.
    EXPECT_EQ(ZNCPH_Initialize(
                  &config, [](int, const void *, uintptr_t) { return 0; }, nullptr),
              -1);
}

}  // namespace

#include <gtest/gtest.h>

#include "zncp_switches/device_table.h"

namespace {

using zncph::DeviceEntry;
using zncph::DeviceTable;
using zncph::kNoSession;

DeviceEntry &add(DeviceTable &table, uint32_t deviceId)
{
    DeviceEntry *entry = table.takeFree();
    EXPECT_NE(entry, nullptr);
    entry->deviceId = deviceId;
    return *entry;
}

// A session found once is remembered; the memory must never outlive the session's owner.
TEST(DeviceTable, FindsTheEntryThatHoldsTheSessionNow)
{
    DeviceTable table;
    DeviceEntry &first = add(table, 0x1001);
    DeviceEntry &second = add(table, 0x1002);
    EXPECT_EQ(table.findBySession(5), nullptr);

    first.session = 5;
    EXPECT_EQ(table.findBySession(5), &first);
    EXPECT_EQ(table.findBySession(5), &first);

    // The session ends for the first device and is opened again for the second.
    first.session = kNoSession;
    second.session = 5;
    EXPECT_EQ(table.findBySession(5), &second);

    // The second device goes; its entry still says 5 but is no longer in use.
    table.release(second);
    EXPECT_EQ(table.findBySession(5), nullptr);
    DeviceEntry &third = add(table, 0x1003);
    EXPECT_EQ(&third, &second) << "the lowest free entry is taken";
    EXPECT_EQ(table.findBySession(5), nullptr) << "a new entry starts without a session";

    // Sessions beyond the remembered range are still found, by a scan.
    third.session = 300;
    EXPECT_EQ(table.findBySession(300), &third);
    EXPECT_EQ(table.findBySession(kNoSession), nullptr);
}

}  // namespace

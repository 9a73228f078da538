/*
 * Checks texts::parameterRows and texts::wordParameterList, which turn a device's configuration
 * and reported parameter block into named rows. The row names come from the language of a resource
 * bundle loaded from the build tree's locales directory. One test fills every value and pins the
 * row order and formatting, one leaves values unset or unreported, and one counts the change
 * callbacks of a record's parameter list.
 */
#include "lanlocator/devices/device_record.h"
#include "lanlocator/resources/resource_module.h"
#include "lanlocator/texts/parameter_rows.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using texts::ParameterRow;

// Loads the shared library for one language; a null result fails each test's first assertion.
std::shared_ptr<const resources::CResourceModule> bundle(const std::string &language)
{
    return resources::CResourceModule::load(devicetest::binDirectory() + "/locales/lanlocator-" + language +
                                            ".so");
}

// A device online at 198.18.0.5 that reported every value.
DeviceParameters reportedEverything()
{
    DeviceParameters d;
    d.config = DeviceConfiguration::defaults();
    std::snprintf(d.config.name, sizeof d.config.name, "%s", "Exchange 1");
    d.config.address = inet_addr("198.18.0.5");
    d.config.normalise();
    d.state = kStateOnline;
    d.lastAddress = inet_addr("198.18.0.5");
    zncph::ParameterBlock &p = d.reported;
    p.presentMask = 0x3FD;  // all but the unused word
    p.deviceMode = 4;
    p.reportedAddress = inet_addr("10.1.2.3");
    p.responseAddress = inet_addr("198.18.0.5");
    // Copied into the version slots in index order. The expected rows show that index 3 becomes
    // the configuration version and index 0 the boot loader version, each part printed in hex with
    // the last padded to four digits, so {0, 9, 0x21, 7} reads "0.9.21.0007".
    const uint32_t versions[4][4] = {
        {1, 2, 0x10, 0x815}, {1, 0, 3, 0x42}, {2, 1, 0, 0x1001}, {0, 9, 0x21, 7}};
    for (int v = 0; v < zncph::kVersionCount; ++v)
        std::copy(versions[v], versions[v] + 4, zncph::versionParts(p, v));
    const uint32_t hardware[4] = {3, 14, 15, 92};
    std::copy(hardware, hardware + 4, p.hardwareRevision);
    p.protocolVersion[0] = 2;
    p.protocolVersion[1] = 1;
    return d;
}

// Takes the names or the values of the rows, keeping row order.
std::vector<std::string> column(const std::vector<ParameterRow> &rows, bool names)
{
    std::vector<std::string> out;
    for (const ParameterRow &row : rows)
        out.push_back(names ? row.name : row.value);
    return out;
}

TEST(ParameterRows, EveryReportedValueHasItsRowAndTheValuesAreTheSameInEveryLanguage)
{
    const auto english = bundle("en");
    const auto russian = bundle("ru");
    ASSERT_TRUE(english && russian);
    const DeviceParameters d = reportedEverything();
    const std::vector<ParameterRow> en = texts::parameterRows(d, texts::bundleStrings(english));
    const std::vector<ParameterRow> ru = texts::parameterRows(d, texts::bundleStrings(russian));

    EXPECT_EQ(column(en, true),
              (std::vector<std::string>{"Name", "Model", "Factory number", "State", "Address", "Port",
                                        "MAC address", "Last address", "Response address", "Reported address",
                                        "Device mode", "Protocol version", "Hardware revision",
                                        "Configuration version", "Boot loader version", "Firmware version",
                                        "Application version"}));
    const std::vector<std::string> values = column(en, false);
    // The first eight rows also appear in the next test, where almost nothing is reported; the
    // other nine follow the reported values.
    ASSERT_EQ(values.size(), 17u);
    EXPECT_EQ(values[0], "Exchange 1");
    EXPECT_EQ(values[1], "Quelt QV-5100/QV-5120");
    // No factory number or port is set here, so 101 and 22333 come from the default configuration
    // after normalise.
    EXPECT_EQ(values[2], "101");
    EXPECT_EQ(values[3], "Online");
    EXPECT_EQ(values[4], "198.18.0.5");
    EXPECT_EQ(values[5], "22333");
    EXPECT_EQ(values[9], "10.1.2.3");
    EXPECT_EQ(values[10], "Normal");
    EXPECT_EQ(values[11], "2.1");
    EXPECT_EQ(values[12], "3.14.15.92");
    EXPECT_EQ(values[13], "0.9.21.0007");
    EXPECT_EQ(values[14], "1.2.10.0815");

    // Russian words, the same numbers: only the words differ.
    ASSERT_EQ(ru.size(), en.size());
    for (size_t i = 0; i < en.size(); ++i) {
        EXPECT_NE(ru[i].name, en[i].name) << i;
        EXPECT_FALSE(ru[i].name.empty()) << i;
    }
    // Index 1, the model, is in neither list, so its value is not compared across languages.
    for (size_t i : {0, 2, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16})
        EXPECT_EQ(ru[i].value, en[i].value) << i;
    for (size_t i : {3, 10})
        EXPECT_NE(ru[i].value, en[i].value) << "a value in words: " << en[i].value;
}

TEST(ParameterRows, WhatIsNotSetOrNotReportedSaysSoOrHasNoRow)
{
    const auto english = bundle("en");
    ASSERT_TRUE(english);
    DeviceParameters d;
    d.config = DeviceConfiguration::defaults();
    // Port zero shows as "not set", and so does the address of the default configuration.
    d.config.port = 0;
    d.reported.presentMask = zncph::kBitReportedAddress;  // present, but zero
    const std::vector<ParameterRow> rows = texts::parameterRows(d, texts::bundleStrings(english));
    // With only the reported-address bit present, one reported row follows the eight fixed ones; a
    // present but zero address reads "unknown", as does the last address here.
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[3].value, "Not registered");
    EXPECT_EQ(rows[4].value, "not set");
    EXPECT_EQ(rows[5].value, "not set");
    EXPECT_EQ(rows[7].value, "unknown");
    EXPECT_EQ(rows[8].name, "Reported address");
    EXPECT_EQ(rows[8].value, "unknown");

    d.config.modelCode = 0xFFFF;  // a model the table does not know
    EXPECT_EQ(texts::parameterRows(d, texts::bundleStrings(english))[1].value, "unknown");
}

TEST(ParameterRows, WordingTheListReplacesItsRowsInOneChange)
{
    const auto english = bundle("en");
    const auto russian = bundle("ru");
    ASSERT_TRUE(english && russian);
    CDeviceRecord record(nullptr);
    int changes = 0;
    // The callback gets &changes back as its data word and counts each notification, so one
    // wording pass must make exactly one change, not one per row.
    record.parameterList.setChangeCallback(
        [](eventlog::CBaseEventLog *, uintptr_t data) { ++*reinterpret_cast<int *>(data); },
        reinterpret_cast<uintptr_t>(&changes));
    texts::wordParameterList(record, texts::bundleStrings(english));
    EXPECT_EQ(changes, 1);
    eventlog::LogLock lock(record.parameterList);
    ASSERT_EQ(record.parameterList.count(), 8u);
    const std::string englishFirst(record.parameterList.pair(0).name);
    texts::wordParameterList(record, texts::bundleStrings(russian));
    EXPECT_EQ(changes, 2);
    ASSERT_EQ(record.parameterList.count(), 8u);
    // Rewording in another language replaces the rows in a single change: same count, different
    // first name.
    EXPECT_NE(std::string(record.parameterList.pair(0).name), englishFirst);
}

}  // namespace

/*
 * Checks the text that formatMetrics builds from a fleet snapshot, the escaping helpers
 * appendLabelValue and jsonString, and the cap DeviceStatistics puts on command outcomes. The
 * WatchedFleet fixture supplies a manager with two devices, whose label sets are spelled out
 * below. Each fixture test renders takeFleetSnapshot(manager_) once and searches that text line by
 * line.
 */
#include "lanlocator/devices/device_statistics.h"
#include "lanlocator/metrics/device_json.h"
#include "lanlocator/metrics/fleet_snapshot.h"
#include "lanlocator/metrics/metrics_exposition.h"
#include "tests/lanlocator_metrics/fleet_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace {

using metricstest::WatchedFleet;

// Label sets as they must appear in the output, in the order device, id, model, address; the
// name's quote and backslash are already escaped, and Beta's empty address is still printed.
const std::string kShieldLabels =
    R"(device="Щит \"А\" \\ 1",id="E314012D",model="QV-5100/QV-5120",address="10.0.0.9")";
const std::string kBetaLabels = R"(device="Beta",id="E314012E",model="QV-5100/QV-5120",address="")";

bool hasLine(const std::string &text, const std::string &line)
{
    // The leading newline lets the first line match, and the trailing one makes this a whole-line
    // match, so "... 1" never matches a line ending "... 10".
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsExposition, LabelValuesAreEscapedAsTheFormatRequires)
{
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"Node 7", "Node 7"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\temp", "C:\\\\temp"},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"Узел №2", "Узел №2"},
        {"tab\tand\rreturn", "tab\tand\rreturn"},
        // A name from a file written in the Windows Cyrillic code page: "Щит".
        {"\xD9\xE8\xF2", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // Only backslash, double quote and newline are escaped; tab, carriage return and valid UTF-8
    // pass through, while each byte of the invalid input becomes the same three-byte sequence.
    for (const auto &c : cases) {
        std::string out;
        appendLabelValue(out, c.text);
        EXPECT_EQ(out, c.escaped) << c.text;
    }
    EXPECT_EQ(jsonString("\xD9\xE8\xF2 \"q\"\n\x01"),
              "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \\\"q\\\"\\n\\u0001\"");
}

TEST_F(WatchedFleet, EveryDeviceSeriesCarriesTheDeviceLabels)
{
    const std::string text = formatMetrics(takeFleetSnapshot(manager_));
    for (const std::string &line : {
             "lanlocator_device_state{" + kShieldLabels + "} 4",
             "lanlocator_device_up{" + kShieldLabels + "} 1",
             "lanlocator_device_state{" + kBetaLabels + "} 0",
             "lanlocator_device_up{" + kBetaLabels + "} 0",
             "lanlocator_device_state_changes_total{" + kBetaLabels + "} 0",
             "lanlocator_device_command_results_total{" + kShieldLabels +
                 R"(,action="RebootInNormalMode",code="632"} 1)",
             "lanlocator_device_command_results_total{" + kShieldLabels +
                 R"(,action="Shutdown",code="-851"} 1)",
             "lanlocator_device_info{" + kShieldLabels +
                 R"(,mode="normal",boot_loader_version="1.2.03.0045",firmware_version="1.1.02.0100",)"
                 R"(application_version="2.1.01.0007",configuration_version="3.1.00.0002",)"
                 R"(hardware_revision="1.2.3.4",protocol_version="2.1",response_address="10.0.0.9",)"
                 R"(reported_address="10.0.0.77"} 1)",
             "lanlocator_device_info{" + kBetaLabels + "} 1",
             std::string("lanlocator_devices_known 2"),
             std::string("lanlocator_devices_online 1"),
             std::string("lanlocator_switch_library_loaded 0"),
         })
        EXPECT_TRUE(hasLine(text, line)) << line << "\n---\n" << text;
    // Registered (0 -> 3) and answering (3 -> 2 -> 4) so far.
    EXPECT_NE(text.find("lanlocator_device_state_changes_total{" + kShieldLabels + "} "), std::string::npos);
    // The exact count follows the fixture's state history, so only a zero is ruled out.
    EXPECT_EQ(text.find("lanlocator_device_state_changes_total{" + kShieldLabels + "} 0\n"),
              std::string::npos);
    // Only a device that reported has a last report time.
    EXPECT_NE(text.find("lanlocator_device_last_report_timestamp_seconds{" + kShieldLabels + "} 1"),
              std::string::npos);
    // Beta has no series of this family at all, not even a zero.
    EXPECT_EQ(text.find("lanlocator_device_last_report_timestamp_seconds{" + kBetaLabels), std::string::npos);
}

TEST_F(WatchedFleet, FamiliesAreWholeAndEachSampleFollowsItsType)
{
    const std::string text = formatMetrics(takeFleetSnapshot(manager_));
    std::istringstream lines(text);
    std::set<std::string> typed;
    std::string current;
    std::map<std::string, int> helps;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# HELP ", 0) == 0) {
            // The family name runs from offset 7, just past "# HELP ", to the next space.
            ++helps[line.substr(7, line.find(' ', 7) - 7)];
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            current = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_TRUE(typed.insert(current).second) << "second TYPE for " << current;
            continue;
        }
        // A name ends at its label brace or at the space before the value; since it must equal the
        // last TYPE name, a _total sample needs a TYPE under that full name, and a blank line
        // would yield an empty name and fail.
        const std::string name = line.substr(0, line.find_first_of("{ "));
        EXPECT_EQ(name, current) << line;
    }
    for (const std::string &name : typed)
        EXPECT_EQ(helps[name], 1) << name;
    EXPECT_EQ(typed.size(), 9u);
}

TEST(DeviceStatistics, CommandOutcomesStayBoundedWhateverADeviceReports)
{
    DeviceStatistics statistics;
    constexpr int kCodes = 40;
    for (int round = 0; round < 2; ++round)
        for (int code = 0; code < kCodes; ++code)
            statistics.countCommandEnd(CDeviceManager::kShutdown, code);
    // The expected 50 at the end means 2 × (40 − kPairs) = 50, so kPairs is 15 and the 25 codes
    // beyond those slots add up in the last one.
    constexpr size_t kPairs = DeviceStatistics::kMaxCommandOutcomes - 1;
    ASSERT_EQ(statistics.outcomeCount, kPairs);
    for (size_t i = 0; i < kPairs; ++i)
        EXPECT_EQ(statistics.outcomes[i].count, 2u) << i;
    EXPECT_EQ(statistics.outcomes.back().count, 2u * (kCodes - kPairs));

    FleetSnapshot fleet;
    // A device with only its name set is enough for its statistics to be rendered.
    fleet.devices.push_back({});
    std::strcpy(fleet.devices[0].name, "Node");
    fleet.devices[0].statistics = statistics;
    const std::string text = formatMetrics(fleet);
    size_t series = 0;
    // Each search starts one past the previous match and needs a preceding newline, so each series
    // line counts once.
    for (size_t at = 0;
         (at = text.find("\nlanlocator_device_command_results_total{", at + 1)) != std::string::npos;)
        ++series;
    // One series per slot, the overflow slot included, whose action and code both read "other".
    EXPECT_EQ(series, kPairs + 1);
    EXPECT_NE(text.find(R"(action="other",code="other"} 50)"), std::string::npos) << text;
}

}  // namespace

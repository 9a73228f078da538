// The soak's judgements on small fixtures: each must catch the fault it is there for.
#include <gtest/gtest.h>

#include "tests/soak/churn_verdict.h"

namespace {

using soak::ProcessSample;

// Samples one a second: flat at 100 MB, 20 descriptors, 5 threads, then changed by `tweak`.
std::vector<ProcessSample> flatRun(size_t count)
{
    std::vector<ProcessSample> samples;
    for (size_t i = 0; i < count; ++i)
        samples.push_back({double(i), 100.0, 20, 5});
    return samples;
}

TEST(ResourceTrend, JudgesOnlyWhatComesAfterWarmUp)
{
    struct Case {
        const char *what;
        void (*tweak)(std::vector<ProcessSample> &);
        size_t failures;
    };
    const Case cases[] = {
        {"flat", [](std::vector<ProcessSample> &) {}, 0},
        {"growth before warm-up ends",
         [](std::vector<ProcessSample> &s) {
             for (size_t i = 0; i < 30; ++i)
                 s[i].residentMb = 50.0 + double(i);
         },
         0},
        {"memory 0.9 MB up",
         [](std::vector<ProcessSample> &s) {
             for (size_t i = 80; i < s.size(); ++i)
                 s[i].residentMb += 0.9;
         },
         0},
        {"one sample far up at the end", [](std::vector<ProcessSample> &s) { s.back().residentMb += 9.0; },
         0},
        {"memory 1.5 MB up by a slow climb",
         [](std::vector<ProcessSample> &s) {
             for (size_t i = 30; i < s.size(); ++i)
                 s[i].residentMb += 1.5 * double(i - 30) / double(s.size() - 31);
         },
         1},
        {"a scrape's descriptor and thread now and then",
         [](std::vector<ProcessSample> &s) {
             for (size_t i = 31; i < s.size(); i += 3)
                 s[i].descriptors += 1;
             s[61].threads += 1;
             s.back().threads += 1;
         },
         0},
        {"a descriptor leaked near the end",
         [](std::vector<ProcessSample> &s) {
             for (size_t i = 85; i < s.size(); ++i)
                 s[i].descriptors += 1;
         },
         1},
        {"a thread left running near the end",
         [](std::vector<ProcessSample> &s) {
             for (size_t i = 84; i < s.size(); ++i)
                 s[i].threads += 1;
         },
         1},
        {"fewer descriptors at the end", [](std::vector<ProcessSample> &s) { s.back().descriptors -= 2; }, 0},
    };
    for (const Case &c : cases) {
        // The message names the case, so a failure shows which row of the table broke.
        SCOPED_TRACE(c.what);
        // Each case starts from fresh samples taken at seconds 0 to 99.
        std::vector<ProcessSample> samples = flatRun(100);
        c.tweak(samples);
        // With a 30 s warm-up, seconds 30 through 99 give the 70 samples checked next.
        const soak::ResourceTrend trend = soak::resourceTrend(samples, 30.0);
        EXPECT_EQ(trend.samples, 70u);
        // Each case is judged against a 1.0 allowance: 0.9 MB up passes, while a climb whose last
        // sample adds 1.5 × 69/69 = 1.5 MB fails.
        const std::vector<std::string> failures = soak::resourceFailures(trend, 1.0);
        // The message shows the first failure only when there is one, so an empty list is never
        // indexed.
        EXPECT_EQ(failures.size(), c.failures) << (failures.empty() ? "" : failures[0]);
    }
    // A warm-up of 8 s leaves seconds 8 and 9. Too few samples yields a failure line rather than a
    // pass.
    EXPECT_EQ(soak::resourceFailures(soak::resourceTrend(flatRun(10), 8.0), 1.0).size(), 1u)
        << "two samples after warm-up judge nothing";
}

const char *const kExposition =
    "# HELP lanlocator_device_state Device state\n"
    "# TYPE lanlocator_device_state gauge\n"
    "lanlocator_device_state{device=\"soak \\\"1\\\"\",id=\"E31403E8\",model=\"QV-1\",address=\"\"} 4\n"
    "lanlocator_device_state{device=\"soak2\",id=\"E31403E9\",model=\"QV-1\",address=\"\"} 5\n"
    "lanlocator_device_state_changes_total{device=\"soak "
    "\\\"1\\\"\",id=\"E31403E8\",model=\"QV-1\",address=\"\"} 17\n"
    "lanlocator_device_state_changes_total{device=\"soak2\",id=\"E31403E9\",model=\"QV-1\",address=\"\"} 3\n"
    "lanlocator_device_command_results_total{device=\"soak2\",id=\"E31403E9\",model=\"QV-1\",address=\"\","
    "command=\"Shutdown\",result=\"0\"} 2\n"
    "lanlocator_device_command_results_total{device=\"soak2\",id=\"E31403E9\",model=\"QV-1\",address=\"\","
    "command=\"RebootInNormalMode\",result=\"-3\"} 1\n"
    "lanlocator_device_info{device=\"soak "
    "\\\"1\\\"\",id=\"E31403E8\",model=\"QV-1\",address=\"\",mode=\"normal\","
    "response_address=\"127.4.1.1\"} 1\n"
    "lanlocator_devices_online 1\n"
    "process_open_fds 23\n";

TEST(ParseMetrics, ReadsEachDevicesSeriesByIdentifier)
{
    // The exposition holds two devices, and its lines without a device label add no entries.
    const auto devices = soak::parseMetrics(kExposition);
    ASSERT_EQ(devices.size(), 2u);
    const soak::DeviceMetrics &first = devices.at("E31403E8");
    // The escaped quotes in the label come back as plain quotes.
    EXPECT_EQ(first.name, "soak \"1\"");
    EXPECT_EQ(first.state, 4);
    EXPECT_EQ(first.stateChanges, 17u);
    EXPECT_EQ(first.commandsEnded, 0u);
    EXPECT_EQ(first.responseAddress, "127.4.1.1");
    const soak::DeviceMetrics &second = devices.at("E31403E9");
    EXPECT_EQ(second.state, 5);
    EXPECT_EQ(second.stateChanges, 3u);
    // Both command result series of this device add up: 2 + 1 = 3.
    EXPECT_EQ(second.commandsEnded, 3u) << "every action and result counts";
    // This device has no info series, so its response address stays empty.
    EXPECT_EQ(second.responseAddress, "");
}

TEST(StatesLogged, TakesTheStatesInOrderAndNothingElse)
{
    const std::string log = "13.12.26 12:00:00.001 State: Not answering.\n"
                            "13.12.26 12:00:00.002 Parameters received.\n"
                            "13.12.26 12:00:00.003 Response address: 127.0.0.1.\n"
                            "13.12.26 12:00:01.004 State: Connecting.\n"
                            "13.12.26 12:00:01.504 State: Online.\n";
    // Only lines holding the prefix count, in log order and with the trailing period removed.
    EXPECT_EQ(soak::statesLogged(log, "State: "),
              (std::vector<std::string>{"Not answering", "Connecting", "Online"}));
    EXPECT_TRUE(soak::statesLogged("", "State: ").empty());
}

const char *const kSimulatorOutput = "zncpsim listening on 127.0.0.1:40000\n"
                                     "churn phase 1: every 1500 ms for 60 s\n"
                                     "churn E31403E8 moved to 127.2.1.1\n"
                                     "at E31403E8 127.9.9.9\n"  // not yet over: ignored
                                     "churn over: 12 vanished, 7 restarted, 9 moved\n"
                                     "at E31403E8 127.2.1.1\n"
                                     "at E31403E9 127.0.0.1\n";

TEST(ParseChurnReport, ReadsTheCountsAndTheFinalAddresses)
{
    // The "at" line before the "churn over" line is ignored, so E31403E8 keeps 127.2.1.1.
    const soak::ChurnReport report = soak::parseChurnReport(kSimulatorOutput);
    EXPECT_TRUE(report.over);
    EXPECT_EQ(report.vanished, 12u);
    EXPECT_EQ(report.restarted, 7u);
    EXPECT_EQ(report.moved, 9u);
    EXPECT_EQ(report.finalAddress,
              (std::map<std::string, std::string>{{"E31403E8", "127.2.1.1"}, {"E31403E9", "127.0.0.1"}}));
    // Without the "churn over" line the report is not over.
    EXPECT_FALSE(soak::parseChurnReport("churn phase 1: every 1500 ms for 60 s\n").over);
}

TEST(StateFailures, EveryDeviceOnlineWhereItIsAndItsLogAgreeingWithItsCounter)
{
    using Metrics = std::map<std::string, soak::DeviceMetrics>;
    using Logged = std::map<std::string, std::vector<std::string>>;
    const soak::ChurnReport report = soak::parseChurnReport(kSimulatorOutput);
    // Each counted change total equals the number of entries in that device's log: 3 and 1.
    const Metrics good = {{"E31403E8", {"soak1", 4, 3, 0, "127.2.1.1"}},
                          {"E31403E9", {"soak2", 4, 1, 2, "127.0.0.1"}}};
    const Logged logs = {{"E31403E8", {"Not answering", "Connecting", "Online"}}, {"E31403E9", {"Online"}}};
    struct Case {
        const char *what;
        void (*tweak)(Metrics &, Logged &);
        const char *failure;  // a part of the one failure line, or null for none
    };
    const Case cases[] = {
        {"all well", [](Metrics &, Logged &) {}, nullptr},
        {"left restarting", [](Metrics &m, Logged &) { m["E31403E9"].state = 5; }, "left in state 5"},
        {"the old address", [](Metrics &m, Logged &) { m["E31403E8"].responseAddress = "127.1.1.1"; },
         "answers from 127.2.1.1"},
        {"a change not logged", [](Metrics &m, Logged &) { m["E31403E8"].stateChanges = 4; },
         "3 state changes in its event log, 4 counted"},
        {"a change not counted", [](Metrics &, Logged &l) { l["E31403E9"].push_back("Online"); },
         "2 state changes in its event log, 1 counted"},
        {"the log ends elsewhere",
         [](Metrics &, Logged &l) {
             l["E31403E8"] = {"Not answering", "Online", "Connecting"};
         },
         "ends in state 'Connecting'"},
        {"no log at all", [](Metrics &, Logged &l) { l.erase("E31403E9"); }, "0 state changes"},
        {"a device the locator lost", [](Metrics &m, Logged &) { m.erase("E31403E9"); },
         "not in the metrics"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Metrics metrics = good;
        Logged logged = logs;
        c.tweak(metrics, logged);
        const std::vector<std::string> failures = soak::stateFailures(metrics, logged, report, 4, "Online");
        if (!c.failure) {
            // The streamed message is only evaluated when the expectation fails, so failures[0] is
            // read only when the list is non-empty.
            EXPECT_TRUE(failures.empty()) << failures[0];
            continue;
        }
        // Every fault must give exactly one line, not one per check that notices it.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find(c.failure), std::string::npos) << failures[0];
    }
    soak::ChurnReport unfinished = report;
    unfinished.over = false;
    // Even with all devices well, an unfinished churn phase is a failure by itself.
    EXPECT_EQ(soak::stateFailures(good, logs, unfinished, 4, "Online").size(), 1u);
}

}  // namespace

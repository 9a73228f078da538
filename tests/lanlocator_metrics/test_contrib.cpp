// The files an operator installs beside the watcher, each checked by the tool that reads
// it: promtool for the scrape configuration and the alert rules (with their unit tests),
// a JSON parse for the Grafana dashboard, systemd-analyze for the service units.
#include "lanlocator/metrics/fleet_snapshot.h"
#include "lanlocator/metrics/metrics_exposition.h"
#include "tests/lanlocator_metrics/fleet_fixture.h"
#include "tests/lanlocator_metrics/tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <set>

namespace {

using metricstest::findProgram;
using metricstest::runTool;
using metricstest::sourceFile;

// systemd's own exposure scale, 0 (locked down) to 100, shown divided by ten: 10 is the 1.0
// the units are held to.
constexpr const char *kExposureThreshold = "10";

TEST(PrometheusFiles, ScrapeConfigurationAndAlertRulesPassPromtool)
{
    const std::string promtool = findProgram("promtool");
    if (promtool.empty())
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package; scripts/install-deps)";
    for (const std::vector<std::string> &check : {
             std::vector<std::string>{promtool, "check", "config",
                                      sourceFile("contrib/prometheus/prometheus.yml")},
             {promtool, "check", "rules", sourceFile("contrib/prometheus/lanlocator_rules.yml")},
             {promtool, "test", "rules", sourceFile("contrib/prometheus/lanlocator_rules_test.yml")},
         }) {
        const metricstest::ToolRun run = runTool(check);
        EXPECT_EQ(run.exitCode, 0) << check[1] << ' ' << check[2] << '\n' << run.output;
    }
}

// Every metric a panel or variable asks for is one the watcher exports.
class GrafanaDashboard : public metricstest::WatchedFleet {};

TEST_F(GrafanaDashboard, ParsesAndAsksOnlyForExportedMetrics)
{
    const nlohmann::json dashboard =
        nlohmann::json::parse(devicetest::readFile(sourceFile("contrib/grafana/lanlocator_dashboard.json")));
    const std::string exposition = formatMetrics(takeFleetSnapshot(manager_));
    std::set<int> ids;
    std::vector<std::string> queries;
    for (const nlohmann::json &panel : dashboard.at("panels")) {
        EXPECT_TRUE(ids.insert(panel.at("id").get<int>()).second) << panel.at("title");
        for (const nlohmann::json &target : panel.at("targets"))
            queries.push_back(target.at("expr").get<std::string>());
    }
    for (const nlohmann::json &variable : dashboard.at("templating").at("list"))
        if (variable.at("type") == "query")
            queries.push_back(variable.at("definition").get<std::string>());
    ASSERT_GE(queries.size(), 7u);
    const std::regex metric("lanlocator_[a-z_]+");
    size_t named = 0;
    for (const std::string &query : queries) {
        for (auto m = std::sregex_iterator(query.begin(), query.end(), metric); m != std::sregex_iterator();
             ++m) {
            ++named;
            EXPECT_NE(exposition.find("\n# TYPE " + m->str() + " "), std::string::npos)
                << m->str() << " in " << query;
        }
    }
    EXPECT_GE(named, queries.size() - 1);  // all but the watcher's own up series
    // Every panel and the watcher menu follow the Site menu, so several sites share a dashboard.
    for (const std::string &query : queries) {
        if (query != "label_values(lanlocator_devices_known, site)")
            EXPECT_NE(query.find("site=~\"$site\""), std::string::npos) << query;
    }
}

TEST(ServiceUnits, PassSystemdAnalyzeVerifyAndItsSecurityCheck)
{
    const std::string analyze = findProgram("systemd-analyze");
    if (analyze.empty())
        GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package)";
    devicetest::TempDir dir;
    for (const char *unit : {"lanlocator.service", "lanlocator@.service"}) {
        // The program is checked where the build put it rather than where the package will.
        std::string text = devicetest::readFile(sourceFile(std::string("packaging/systemd/") + unit));
        ASSERT_NE(text.find("ExecStart=/usr/bin/lanlocator "), std::string::npos) << unit;
        text.replace(text.find("/usr/bin/lanlocator"), std::strlen("/usr/bin/lanlocator"),
                     devicetest::binDirectory() + "/lanlocator");
        devicetest::writeFile(dir.file(unit), text);
        const std::string instance =
            dir.file(std::string(unit) == "lanlocator@.service" ? "lanlocator@site.service" : unit);
        // The manual page comes with the package; the rest is checked as systemd would.
        const metricstest::ToolRun verify = runTool({analyze, "verify", "--man=no", instance});
        EXPECT_EQ(verify.exitCode, 0) << unit << '\n' << verify.output;
        const metricstest::ToolRun security =
            runTool({analyze, "security", "--offline=yes", std::string("--threshold=") + kExposureThreshold,
                     instance});
        EXPECT_EQ(security.exitCode, 0) << unit << '\n' << security.output;
    }
}

}  // namespace

// The locator as a fleet watcher, end to end: `lanlocator --console --metrics` watching
// three zncpsim devices with awkward names, scraped by a real Prometheus server on loopback.
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/http/http_server.h"
#include "lanlocator/web/state_history_file.h"
#include "tests/lanlocator_devices/device_test_support.h"
#include "tests/lanlocator_metrics/http_test_client.h"
#include "tests/lanlocator_metrics/tool_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using metricstest::findProgram;
using nlohmann::json;

constexpr auto kRunBound = 120s;
constexpr auto kOnlineBound = 60s;
constexpr auto kPrometheusBound = 90s;
// Scrapes and rule evaluations come every second.
constexpr auto kFewScrapes = 10s;
// Long enough to be seen down over several one-second scrapes and rule evaluations: the
// watcher needs a few seconds to call it down, Prometheus then up to kFewScrapes.
constexpr const char *kShutdownMs = "20000";
constexpr const char *kPassword = "watcher-secret";
constexpr const char *kBetaId = "E314012E";
constexpr int kMalformedRounds = 25;
// The malformed requests go out from this many clients at once: one that never ends its line
// is only given up by the client's time-out, and one after another they took minutes.
constexpr int kMalformedClients = 16;

// Names as users type them, and one from a file in the Windows Cyrillic code page.
constexpr const char *kConfiguration =
    "[device-0]\nname = Alpha \"west\"\nfactory_number = 301\ntimeout = 1\n"
    "[device-1]\nname = Beta\\ Узел №2\nfactory_number = 302\ntimeout = 1\n"
    "[device-2]\nname = \xD9\xE8\xF2 3\nfactory_number = 303\ntimeout = 1\n";

// `lanlocator --console` on the list in dir, logged in as the service unit is (the password
// as a systemd credential), sending to the simulator at simulatorAddress.
std::unique_ptr<devicetest::ChildProcess> startLocator(const devicetest::TempDir &dir,
                                                       const std::string &simulatorAddress,
                                                       const std::vector<std::string> &extra)
{
    std::filesystem::create_directories(dir.path() / "credentials");
    devicetest::writeFile(dir.file("credentials/lanlocator-password"), std::string(kPassword) + "\n");
    std::vector<std::string> argv = {devicetest::binDirectory() + "/lanlocator",
                                     "--console",
                                     "--workdir",
                                     dir.path().string(),
                                     "--broadcast",
                                     simulatorAddress};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<devicetest::ChildProcess>(
        argv, std::vector<std::string>{"CREDENTIALS_DIRECTORY=" + dir.file("credentials")});
}

// The port its start-up line names, once it has named one; 0 when it never does.
uint16_t servedPort(const devicetest::ChildProcess &locator)
{
    const std::regex serving("serving metrics on http://127\\.0\\.0\\.1:([0-9]+)/metrics");
    uint16_t port = 0;
    devicetest::waitUntil(
        [&] {
            std::smatch match;
            const std::string output = locator.output();
            if (std::regex_search(output, match, serving))
                port = uint16_t(std::stoi(match[1]));
            return port != 0;
        },
        kRunBound);
    return port;
}

class Watcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        devicetest::writeFile(dir_.file(CDeviceManager::kConfigFileName), kConfiguration);
        simulator_ = std::make_unique<devicetest::Simulator>(
            std::vector<std::string>{"--device", "0x5101:301", "--device", "0x5101:302", "--device",
                                     "0x5101:303", "--restart-ms", kShutdownMs, "--quiet"});
        ASSERT_NE(simulator_->port(), 0) << simulator_->process().output();
        locator_ = startLocator(dir_, simulatorAddress(), {"--metrics", "0"});
        port_ = servedPort(*locator_);
        ASSERT_NE(port_, 0) << locator_->output();
        ASSERT_TRUE(devicetest::waitUntil(
            [&] { return scrape().find("\nlanlocator_devices_online 3\n") != std::string::npos; },
            kOnlineBound))
            << scrape() << locator_->output();
    }

    std::string simulatorAddress() const { return "127.0.0.1:" + std::to_string(simulator_->port()); }
    std::string scrape() const { return httptest::get(port_, "/metrics").body; }
    // Each device's last report time as exported.
    std::vector<double> lastReports() const
    {
        std::vector<double> times;
        const std::string text = scrape();
        const std::regex line("\nlanlocator_device_last_report_timestamp_seconds\\{[^\n]*\\} ([0-9.]+)");
        for (auto m = std::sregex_iterator(text.begin(), text.end(), line); m != std::sregex_iterator(); ++m)
            times.push_back(std::stod((*m)[1]));
        return times;
    }

    devicetest::TempDir dir_;
    std::unique_ptr<devicetest::Simulator> simulator_;
    std::unique_ptr<devicetest::ChildProcess> locator_;
    uint16_t port_ = 0;
};

TEST_F(Watcher, ItsExpositionWithAwkwardNamesPassesPromtool)
{
    const std::string promtool = findProgram("promtool");
    if (promtool.empty())
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package; scripts/install-deps)";
    const std::string text = scrape();
    EXPECT_NE(text.find(R"(device="Alpha \"west\"")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(device="Beta\\ Узел №2")"), std::string::npos) << text;
    EXPECT_NE(text.find("device=\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD 3\""), std::string::npos) << text;
    EXPECT_NE(text.find("\nprocess_open_fds "), std::string::npos) << text;
    const std::string file = dir_.file("scrape.txt");
    devicetest::writeFile(file, text);
    const metricstest::ToolRun check =
        metricstest::runTool({"sh", "-c", "\"$0\" check metrics < \"$1\"", promtool, file});
    EXPECT_EQ(check.exitCode, 0) << check.output << '\n' << text;
}

TEST_F(Watcher, MalformedRequestsLeaveItPolling)
{
    const std::vector<double> before = lastReports();
    ASSERT_EQ(before.size(), 3u);
    const std::string requests[] = {
        "GARBAGE\r\n\r\n",
        "GET /metrics HTTP/1.1\r\nX-Filler: " + std::string(64 * 1024, 'a') + "\r\n\r\n",
        "GET /" + std::string(16 * 1024, 'm') + " HTTP/1.1\r\n\r\n",
        std::string(2048, '\0'),
        "POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nshutd",
        "GET /metrics HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),  // a TLS hello, NULs and all
    };
    std::vector<std::string> flood;
    for (int round = 0; round < kMalformedRounds; ++round)
        flood.insert(flood.end(), std::begin(requests), std::end(requests));
    std::vector<httptest::HttpReply> replies(flood.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kMalformedClients; ++c)
        clients.emplace_back([&] {
            for (size_t i = next++; i < flood.size(); i = next++)
                replies[i] = httptest::parseReply(httptest::exchange(port_, flood[i], 2s));
        });
    for (std::thread &client : clients)
        client.join();
    for (size_t i = 0; i < flood.size(); ++i)
        ASSERT_TRUE(replies[i].status == 0 || (replies[i].status >= 400 && replies[i].status < 500))
            << flood[i].substr(0, 40) << '\n'
            << replies[i].head;
    // Still polling: every device reported again after the flood, none dropped out.
    ASSERT_TRUE(devicetest::waitUntil(
        [&] {
            const std::vector<double> after = lastReports();
            if (after.size() != before.size())
                return false;
            for (size_t i = 0; i < after.size(); ++i)
                if (after[i] <= before[i])
                    return false;
            return true;
        },
        kOnlineBound))
        << scrape();
    EXPECT_NE(scrape().find("\nlanlocator_devices_online 3\n"), std::string::npos);
    EXPECT_EQ(locator_->output().find("ERROR"), std::string::npos) << locator_->output();
}

// The state bands go on across a restart: the watcher keeps the histories when it is
// stopped, and the next one draws the time between as no data.
TEST_F(Watcher, TheStateTimelinesOutliveARestart)
{
    locator_->signal(SIGTERM);
    ASSERT_NE(locator_->wait(kRunBound), -1) << locator_->output();
    const std::string saved = devicetest::readFile(dir_.file(web::CStateHistoryFile::kFileName));
    EXPECT_NE(saved.find("\ndevice e314012e "), std::string::npos) << saved;

    locator_ = startLocator(dir_, simulatorAddress(), {"--metrics", "0"});
    port_ = servedPort(*locator_);
    ASSERT_NE(port_, 0) << locator_->output();
    // The port is served before the device list is read and the histories restored.
    httptest::HttpReply page;
    const auto noDataStretches = [&] {
        page = httptest::get(port_, "/device/e314012e");
        size_t count = 0;
        for (size_t at = page.body.find("class=\"nodata\""); at != std::string::npos;
             at = page.body.find("class=\"nodata\"", at + 1))
            ++count;
        return count;
    };
    EXPECT_TRUE(devicetest::waitUntil([&] { return noDataStretches() == 2; }, kOnlineBound))
        << "before the first run and between the runs\n"
        << page.head << page.body;
    EXPECT_EQ(locator_->output().find("not used"), std::string::npos) << locator_->output();
}

// A Prometheus server of the test's own: loopback only, scratch storage, no alertmanager,
// nothing scraped but the watcher.
class PrometheusServer {
public:
    // The watchers at these ports, each labelled with its site.
    using Targets = std::vector<std::pair<uint16_t, std::string>>;

    PrometheusServer(const std::string &binary, const std::string &directory, const Targets &targets)
    {
        port_ = httptest::freePort();
        const std::string config = directory + "/prometheus.yml";
        std::ofstream(config)
            << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
            << "rule_files:\n  - " << metricstest::sourceFile("contrib/prometheus/lanlocator_rules.yml")
            << "\nscrape_configs:\n  - job_name: lanlocator\n    static_configs:\n";
        for (const auto &[target, site] : targets)
            std::ofstream(config, std::ios::app) << "      - targets: ['127.0.0.1:" << target
                                                 << "']\n        labels:\n          site: " << site << "\n";
        const std::string web = "127.0.0.1:" + std::to_string(port_);
        process_ = std::make_unique<devicetest::ChildProcess>(std::vector<std::string>{
            binary, "--config.file=" + config, "--storage.tsdb.path=" + directory + "/data",
            "--web.listen-address=" + web, "--web.external-url=http://" + web + "/", "--log.level=warn"});
    }

    bool ready() const
    {
        return devicetest::waitUntil([&] { return httptest::get(port_, "/-/ready").status == 200; },
                                     kPrometheusBound);
    }
    // The result vector of an instant query; null when the query failed.
    json query(const std::string &expression) const
    {
        const json answer = call("/api/v1/query?query=" + httptest::urlEncode(expression));
        return answer.value("status", "") == "success" ? answer.at("data").at("result") : json();
    }
    json alerts() const { return call("/api/v1/alerts").at("data").at("alerts"); }
    std::string log() const { return process_->output(); }

private:
    json call(const std::string &target) const
    {
        return json::parse(httptest::get(port_, target).body, nullptr, false);
    }

    uint16_t port_ = 0;
    std::unique_ptr<devicetest::ChildProcess> process_;
};

// The value of each series of an instant query by its id label.
std::map<std::string, std::string> valuesById(const json &result)
{
    std::map<std::string, std::string> values;
    if (result.is_array())
        for (const json &series : result)
            values[series.at("metric").value("id", "")] = series.at("value").at(1).get<std::string>();
    return values;
}

bool alertIs(const json &alerts, const std::string &name, const std::string &id, const std::string &state)
{
    for (const json &alert : alerts)
        if (alert.at("labels").value("alertname", "") == name && alert.at("labels").value("id", "") == id &&
            alert.value("state", "") == state)
            return true;
    return false;
}

TEST_F(Watcher, PrometheusSeesADeviceGoDownAndComeBack)
{
    const std::string binary = findProgram("prometheus");
    if (binary.empty())
        GTEST_SKIP() << "prometheus is not installed (Debian's prometheus package; scripts/install-deps)";
    PrometheusServer prometheus(binary, dir_.path().string(), {{port_, "headquarters"}});
    ASSERT_TRUE(prometheus.ready()) << prometheus.log();

    const std::map<std::string, std::string> allUp = {{"E314012D", "1"}, {kBetaId, "1"}, {"E314012F", "1"}};
    ASSERT_TRUE(devicetest::waitUntil(
        [&] { return valuesById(prometheus.query("lanlocator_device_up")) == allUp; }, kPrometheusBound))
        << prometheus.query("lanlocator_device_up").dump() << prometheus.log();

    // Another locator, in a directory of its own, tells Beta to shut down; zncpsim keeps it
    // silent for a while, then it answers again.
    devicetest::TempDir other;
    devicetest::writeFile(other.file(CDeviceManager::kConfigFileName),
                          "[device-0]\nname = Beta\nfactory_number = 302\ntimeout = 1\n");
    devicetest::writeFile(other.file("password"), "another\n");
    devicetest::ChildProcess commander({devicetest::binDirectory() + "/lanlocator", "--console", "--workdir",
                                        other.path().string(), "--broadcast", simulatorAddress(), "--command",
                                        "Beta:shutdown", "--password-file", other.file("password")});
    ASSERT_EQ(commander.wait(kRunBound), 0) << commander.output();

    // Once the watcher itself shows Beta down, Prometheus follows within a few scrapes.
    const std::regex betaDownLine("\nlanlocator_device_up\\{[^\n]*id=\"E314012E\"[^\n]*\\} 0\n");
    ASSERT_TRUE(
        devicetest::waitUntil([&] { return std::regex_search(scrape(), betaDownLine); }, kOnlineBound))
        << scrape();
    const std::map<std::string, std::string> betaDown = {
        {"E314012D", "1"}, {kBetaId, "0"}, {"E314012F", "1"}};
    EXPECT_TRUE(devicetest::waitUntil(
        [&] {
            return valuesById(prometheus.query("lanlocator_device_up")) == betaDown &&
                   alertIs(prometheus.alerts(), "LanlocatorDeviceDown", kBetaId, "pending");
        },
        kFewScrapes))
        << prometheus.query("lanlocator_device_up").dump() << prometheus.alerts().dump();

    EXPECT_TRUE(devicetest::waitUntil(
        [&] { return valuesById(prometheus.query("lanlocator_device_up")) == allUp; }, kPrometheusBound))
        << prometheus.query("lanlocator_device_up").dump();
    EXPECT_TRUE(devicetest::waitUntil(
        [&] { return !alertIs(prometheus.alerts(), "LanlocatorDeviceDown", kBetaId, "pending"); },
        kPrometheusBound))
        << prometheus.alerts().dump();
    // Down and back: at least four more state changes than Alpha, which never left.
    const std::map<std::string, std::string> changes =
        valuesById(prometheus.query("lanlocator_device_state_changes_total"));
    EXPECT_GE(std::stoi(changes.at(kBetaId)), std::stoi(changes.at("E314012D")) + 2) << prometheus.log();

    // Every panel of the dashboard asks a question this Prometheus can answer, now that it
    // holds a few minutes' worth of samples.
    const json dashboard = json::parse(
        devicetest::readFile(metricstest::sourceFile("contrib/grafana/lanlocator_dashboard.json")));
    for (const json &panel : dashboard.at("panels"))
        for (const json &target : panel.at("targets")) {
            std::string expression = target.at("expr").get<std::string>();
            expression = std::regex_replace(expression, std::regex("\\$(instance|site)"), ".*");
            expression = std::regex_replace(expression, std::regex("\\$__range"), "5m");
            const json result = prometheus.query(expression);
            EXPECT_TRUE(result.is_array()) << expression;
            if (expression.find("command_results") == std::string::npos)
                EXPECT_FALSE(result.empty()) << expression;
        }
}

// Two sites' locators (lanlocator@north and lanlocator@south), each with its own fleet,
// scraped by one Prometheus that tells them apart by the site label.
TEST(TwoSites, OnePrometheusSeesBothFleets)
{
    const std::string binary = findProgram("prometheus");
    if (binary.empty())
        GTEST_SKIP() << "prometheus is not installed (Debian's prometheus package; scripts/install-deps)";
    struct Site {
        std::string name;
        unsigned firstFactoryNumber;
        devicetest::TempDir dir;
        std::unique_ptr<devicetest::Simulator> simulator;
        std::unique_ptr<devicetest::ChildProcess> locator;
        uint16_t port = 0;
    };
    Site sites[] = {{"north", 401, {}, {}, {}, 0}, {"south", 501, {}, {}, {}, 0}};
    PrometheusServer::Targets targets;
    for (Site &site : sites) {
        std::string conf;
        std::vector<std::string> devices = {"--quiet"};
        for (unsigned i = 0; i < 2; ++i) {
            const std::string number = std::to_string(site.firstFactoryNumber + i);
            conf += "[device-" + std::to_string(i) + "]\nname = " + site.name + " " + number +
                    "\nfactory_number = " + number + "\ntimeout = 1\n";
            devices.insert(devices.end(), {"--device", "0x5101:" + number});
        }
        devicetest::writeFile(site.dir.file(CDeviceManager::kConfigFileName), conf);
        site.simulator = std::make_unique<devicetest::Simulator>(devices);
        ASSERT_NE(site.simulator->port(), 0) << site.simulator->process().output();
        site.locator =
            startLocator(site.dir, "127.0.0.1:" + std::to_string(site.simulator->port()), {"--http", "0"});
        site.port = servedPort(*site.locator);
        ASSERT_NE(site.port, 0) << site.locator->output();
        targets.emplace_back(site.port, site.name);
    }
    devicetest::TempDir scratch;
    PrometheusServer prometheus(binary, scratch.path().string(), targets);
    ASSERT_TRUE(prometheus.ready()) << prometheus.log();
    const auto onlineBySite = [&] {
        std::map<std::string, std::string> online;
        const json result = prometheus.query("sum by (site) (lanlocator_devices_online)");
        if (result.is_array())
            for (const json &series : result)
                online[series.at("metric").value("site", "")] = series.at("value").at(1).get<std::string>();
        return online;
    };
    const std::map<std::string, std::string> both = {{"north", "2"}, {"south", "2"}};
    EXPECT_TRUE(devicetest::waitUntil([&] { return onlineBySite() == both; }, kPrometheusBound))
        << prometheus.query("lanlocator_devices_online").dump() << prometheus.log();
    // The dashboard's site variable lists both.
    const json names = prometheus.query("count by (site) (lanlocator_devices_known)");
    ASSERT_TRUE(names.is_array());
    EXPECT_EQ(names.size(), 2u) << names.dump();
}

// A port that cannot be had ends the run at once, naming why, before any device hears of
// the locator.
TEST(HttpStart, ABusyPortEndsTheRunBeforeAnyDeviceTraffic)
{
    devicetest::TempDir dir;
    devicetest::writeFile(dir.file(CDeviceManager::kConfigFileName),
                          "[device-0]\nname = Alpha\nfactory_number = 601\n");
    devicetest::Simulator simulator({"--device", "0x5101:601"});  // not quiet: it logs what it receives
    ASSERT_NE(simulator.port(), 0) << simulator.process().output();
    const std::string target = "127.0.0.1:" + std::to_string(simulator.port());
    CHttpServer holder;  // the port's present owner
    std::string error;
    ASSERT_TRUE(holder.start(HttpEndpoint{}, error)) << error;
    const std::unique_ptr<devicetest::ChildProcess> refused =
        startLocator(dir, target, {"--http", "127.0.0.1:" + std::to_string(holder.port())});
    EXPECT_EQ(refused->wait(kRunBound), 1) << refused->output();
    EXPECT_NE(refused->output().find("cannot listen on 127.0.0.1:" + std::to_string(holder.port()) +
                                     ": Address already in use"),
              std::string::npos)
        << refused->output();
    const size_t seenBefore = simulator.process().output().size();
    // The same run on a free port is heard by the simulator: it would have logged traffic.
    const std::unique_ptr<devicetest::ChildProcess> served = startLocator(dir, target, {"--http", "0"});
    EXPECT_TRUE(devicetest::waitUntil(
        [&] { return simulator.process().output().find("rx ") != std::string::npos; }, kOnlineBound))
        << simulator.process().output();
    EXPECT_EQ(simulator.process().output().substr(0, seenBefore).find("rx "), std::string::npos)
        << simulator.process().output();
}

}  // namespace

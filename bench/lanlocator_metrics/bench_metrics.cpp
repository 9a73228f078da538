// The watcher's metrics at full size. In this process: one scrape of 256 devices in the
// server (record copies, exposition, and a whole HTTP request on loopback), next to
// prometheus-cpp's serializer on the same data. Then `lanlocator --console --metrics`
// watching 256 zncpsim devices: the CPU one scrape costs the locator, and its CPU with a
// scrape every second against none.
#include "../qscrt_core/stopwatch.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/metrics/fleet_snapshot.h"
#include "lanlocator/metrics/metrics_exposition.h"
#include "lanlocator/metrics/metrics_server.h"
#include "lanlocator/resources/resource_context.h"
#include "platform/program_dir.h"
#include "tests/lanlocator_devices/device_test_support.h"
#include "tests/lanlocator_metrics/fleet_events.h"
#include "tests/lanlocator_metrics/http_test_client.h"

#if defined(QV_HAVE_PROMETHEUS_CPP)
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>
#endif

#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Both parts use this device count: 256 records in process, and 256 simulated devices and config
// sections for the locator; the printed row labels also say 256.
constexpr unsigned kDevices = 256;
// Factory numbers run from 1000 to 1255, the same in the in-process records, the simulator's
// --device arguments and the locator's config, so each simulated device matches a configured one.
constexpr unsigned kFirstFactoryNumber = 1000;
constexpr unsigned kFailedEvery = 8;  // every 8th device has a failed command on record
// Passed to endCommand as the result of each failed command on record.
constexpr int kTimeoutResult = -851;
// Runs per median: with 400 sorted runs, median() takes index 200.
constexpr int kRounds = 400;
constexpr int kBurstScrapes = 500;
constexpr double kScrapeGoalMs = 2.0;
// Percent of one core: 0.05 % at one scrape a second allows 0.0005 s, so 500 us of CPU a scrape.
constexpr double kCpuGoalPercent = 0.05;
// Upper bound for waitUntil to see every device online through /metrics; past it, part two prints
// no figures.
constexpr auto kOnlineBound = 90s;
constexpr auto kQuietWindow = 15s;
constexpr auto kScrapedWindow = 15s;
constexpr auto kScrapePeriod = 1s;
// The measuring windows sleep a quarter of this, 50 ms, between checks of the clock.
constexpr auto kPoll = 200ms;
// libmicrohttpd names its polling threads so.
constexpr const char *kServerThreadPrefix = "MHD-";

// Takes the vector by value so sorting leaves the caller's copy alone; for an even count it
// returns the upper middle (4 values give index 2), and 0 when empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs work kRounds times; the median in ms of one run on the given clock.
template <class Work>
double medianMs(Stopwatch::Clock clock, Work work)
{
    std::vector<double> runs;
    for (int i = 0; i < kRounds; ++i) {
        // A fresh stopwatch each round, so every run is timed alone and the vector's growth falls
        // outside it.
        const Stopwatch watch(clock);
        work();
        runs.push_back(watch.seconds() * 1e3);
    }
    return median(runs);
}

#if defined(QV_HAVE_PROMETHEUS_CPP)
// The same series built as prometheus-cpp's data model, then serialized by it.
std::string serializeWithPrometheusCpp(const FleetSnapshot &fleet)
{
    using prometheus::ClientMetric;
    using prometheus::MetricFamily;
    std::vector<MetricFamily> families;
    // Builds one family with one sample per device; value is a generic lambda, so each family may
    // return int or double and the result is assigned to the counter or gauge slot chosen by type.
    auto family = [&](const char *name, prometheus::MetricType type, auto value) {
        MetricFamily f{name, "help", type, {}};
        for (const DeviceSnapshot &d : fleet.devices) {
            ClientMetric m;
            // Eight hex digits plus the terminator: deviceId 0x1A prints as "0000001A".
            char id[9];
            std::snprintf(id, sizeof id, "%08X", d.deviceId);
            // The model and address labels are the same for every sample.
            m.label = {{"device", d.name}, {"id", id}, {"model", "QV-5100/QV-5120"}, {"address", ""}};
            (type == prometheus::MetricType::Counter ? m.counter.value : m.gauge.value) = value(d);
            f.metric.push_back(std::move(m));
        }
        families.push_back(std::move(f));
    };
    // Five families, the "5 of the 9 families" the table names, so this serializer does less work
    // than the full exposition.
    family("lanlocator_device_state", prometheus::MetricType::Gauge,
           [](const DeviceSnapshot &d) { return d.state; });
    family("lanlocator_device_up", prometheus::MetricType::Gauge,
           [](const DeviceSnapshot &d) { return d.state >= kStateOnline ? 1 : 0; });
    family("lanlocator_device_state_changes_total", prometheus::MetricType::Counter,
           [](const DeviceSnapshot &d) { return double(d.statistics.stateChanges); });
    family("lanlocator_device_last_report_timestamp_seconds", prometheus::MetricType::Gauge,
           [](const DeviceSnapshot &d) { return double(d.statistics.lastReportMs) / 1000; });
    family("lanlocator_device_info", prometheus::MetricType::Gauge, [](const DeviceSnapshot &) { return 1; });
    return prometheus::TextSerializer().Serialize(families);
}
#endif

// Part one: this process, a manager that was never started and 256 records fed events.
void benchInProcess(bool &met)
{
    const devicetest::TempDir dir;
    // The manager is never started: records are fed events directly, so no network traffic affects
    // the timings.
    auto *manager = new CDeviceManager;
    manager->setWorkDirectory(dir.path().string());
    for (unsigned d = 0; d < kDevices; ++d) {
        // Names alternate by parity between a quoted "a" and a quoted "b" and hold non-ASCII
        // letters; addresses are loopback plus d in network order, with loopback as the second
        // address.
        CDeviceRecord *record = metricstest::addReportingDevice(
            *manager, "Узел " + std::to_string(d) + (d % 2 ? " \"a\"" : " \"b\""), kFirstFactoryNumber + d,
            htonl(INADDR_LOOPBACK + d), htonl(INADDR_LOOPBACK));
        // Stops at the first record that could not be added, so the fleet may hold fewer than 256;
        // the header prints the real record count.
        if (!record)
            break;
        // Devices 0, 8, 16 … get a failed command: 32 of the 256.
        if (d % kFailedEvery == 0) {
            {
                // The pending command is set under the record's lock, in its own scope so the
                // guard is released before endCommand runs.
                std::lock_guard<std::recursive_mutex> guard(record->lock);
                record->pendingCommand = CDeviceManager::kShutdown;
            }
            metricstest::endCommand(record, kTimeoutResult);
        }
    }
    CMetricsServer server(*manager);
    const double snapshotMs = medianMs(Stopwatch::threadCpu, [&] { takeFleetSnapshot(*manager); });
    // One snapshot is reused so the formatting figure excludes the copy cost.
    const FleetSnapshot fleet = takeFleetSnapshot(*manager);
    const double formatMs = medianMs(Stopwatch::threadCpu, [&] { formatMetrics(fleet); });
    // metricsText both copies the records and formats them, the "copies + text" row.
    const double scrapeMs = medianMs(Stopwatch::threadCpu, [&] { server.metricsText(); });
    const size_t bytes = server.metricsText().size();
    std::string error;
    double requestMs = 0;
    // If the server cannot start, requestMs stays 0 and the check below marks the goals as not
    // met.
    if (server.start(MetricsEndpoint{}, error)) {
        // Wall time, because a request spans the client and the server's threads, which thread CPU
        // would not count.
        requestMs = medianMs(Stopwatch::wall, [&] { httptest::get(server.port(), "/metrics"); });
        server.stop();
    }
    std::printf(
        "One scrape of %u devices in the server (thread CPU, median of %d; %zu bytes, %zu records)\n\n",
        kDevices, kRounds, bytes, fleet.devices.size());
    std::printf("| measure | lanlocator | prometheus-cpp 1.0 | goal |\n|---|---|---|---|\n");
#if defined(QV_HAVE_PROMETHEUS_CPP)
    const double libraryMs = medianMs(Stopwatch::threadCpu, [&] { serializeWithPrometheusCpp(fleet); });
    char library[32];
    std::snprintf(library, sizeof library, "%.3f ms", libraryMs);
#else
    const char *library = "not installed";
#endif
    // Per-record cost: 0.256 ms over 256 records is 1000 ns.
    std::printf("| copy of 256 records under their locks | %.3f ms (%.0f ns a record) | | |\n", snapshotMs,
                snapshotMs * 1e6 / kDevices);
    std::printf("| exposition text from the copies | %.3f ms | %s (5 of the 9 families) | |\n", formatMs,
                library);
    std::printf("| one scrape in the server (copies + text) | %.3f ms | | <= %.1f ms |\n", scrapeMs,
                kScrapeGoalMs);
    std::printf("| whole GET /metrics on loopback (wall, client side) | %.3f ms | | |\n\n", requestMs);
    // Requires the scrape within 2 ms and a request that actually ran.
    met = met && scrapeMs <= kScrapeGoalMs && requestMs > 0;
    delete manager;
}

// CPU time of every thread of a process, and of those whose name starts with prefix, in s.
void processCpu(pid_t pid, const char *prefix, double &all, double &named)
{
    // Zeroed first, so an unreadable process yields 0 for both.
    all = named = 0;
    // Every thread of the process has a directory under /proc/<pid>/task.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir)
        return;
    while (const dirent *entry = readdir(dir)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + entry->d_name;
        // The first field of schedstat is the thread's time on CPU in nanoseconds; strtod reads
        // only that leading number.
        const double ns = std::strtod(devicetest::readFile(task + "/schedstat").c_str(), nullptr);
        all += ns * 1e-9;
        // rfind with position 0 is a starts-with test, so threads named "MHD-…" add to named.
        if (devicetest::readFile(task + "/comm").rfind(prefix, 0) == 0)
            named += ns * 1e-9;
    }
    closedir(dir);
}

// Part two: the program watching 256 simulated devices.
void benchLocator(bool &met)
{
    const std::string bin = platform::programDirectory();
    // Suffixed with the pid so runs at the same time do not share a work directory.
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("bench_metrics_" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    std::vector<std::string> simArgs = {"--quiet"};
    std::string conf;
    for (unsigned d = 0; d < kDevices; ++d) {
        simArgs.push_back("--device");
        simArgs.push_back("0x5101:" + std::to_string(kFirstFactoryNumber + d));
        // One section per device, with the factory number the simulator was given for it.
        conf += "[device-" + std::to_string(d) + "]\nname = Device " + std::to_string(d) +
                "\nfactory_number = " + std::to_string(kFirstFactoryNumber + d) + "\ntimeout = 1\n";
    }
    // The config is written before the locator starts, under the file name the manager reads from
    // its work directory.
    std::ofstream(work / CDeviceManager::kConfigFileName) << conf;
    // The last argument 0 keeps a QV_BIN_DIR already set.
    setenv("QV_BIN_DIR", bin.c_str(), 0);
    devicetest::Simulator simulator(simArgs);
    // Metrics port 0: the real port is read back from the console line that the regex matches.
    devicetest::ChildProcess locator({bin + "/lanlocator", "--console", "--workdir", work.string(),
                                      "--broadcast", "127.0.0.1:" + std::to_string(simulator.port()),
                                      "--metrics", "0"},
                                     {"LANLOCATOR_PASSWORD=bench"});
    uint16_t port = 0;
    const std::regex serving("serving metrics on http://127\\.0\\.0\\.1:([0-9]+)/metrics");
    // Newlines on both sides match only the whole line, so a count such as 2560 or a longer metric
    // name does not count as ready.
    const std::string online = "\nlanlocator_devices_online " + std::to_string(kDevices) + "\n";
    const bool ready = devicetest::waitUntil(
        [&] {
            std::smatch match;
            const std::string output = locator.output();
            // The port is parsed once; later polls skip the regex and only fetch /metrics.
            if (!port && std::regex_search(output, match, serving))
                port = uint16_t(std::stoi(match[1]));
            return port && httptest::get(port, "/metrics").body.find(online) != std::string::npos;
        },
        kOnlineBound);
    if (!ready) {
        std::printf("The locator did not bring %u devices online in time; no figures.\n", kDevices);
        met = false;
        return;
    }
    const pid_t pid = locator.pid();
    // Percent of one core the whole locator used over a wall-clock window, optionally scraping on
    // a fixed schedule.
    auto window = [&](std::chrono::seconds length, bool scraping, double &percent) {
        double startAll, startHttp, endAll, endHttp;
        processCpu(pid, kServerThreadPrefix, startAll, startHttp);
        const Stopwatch wall(Stopwatch::wall);
        auto next = std::chrono::steady_clock::now();
        while (wall.seconds() < std::chrono::duration<double>(length).count()) {
            // next advances from its own previous value, not from now, so scrapes keep a
            // one-second grid; a late scrape leaves next in the past and the following check
            // scrapes at once.
            if (scraping && std::chrono::steady_clock::now() >= next) {
                httptest::get(port, "/metrics");
                next += kScrapePeriod;
            }
            std::this_thread::sleep_for(kPoll / 4);
        }
        processCpu(pid, kServerThreadPrefix, endAll, endHttp);
        // For example, 0.3 s of CPU over a 15 s window gives 2 %.
        percent = 100.0 * (endAll - startAll) / wall.seconds();
    };
    double quietPercent = 0, scrapedPercent = 0;
    // Quiet first, so its rate can be subtracted from the burst below.
    window(kQuietWindow, false, quietPercent);
    window(kScrapedWindow, true, scrapedPercent);

    // A burst: what one scrape costs the whole process, its polling taken out.
    double startAll, startHttp, endAll, endHttp;
    processCpu(pid, kServerThreadPrefix, startAll, startHttp);
    const Stopwatch burst(Stopwatch::wall);
    size_t bytes = 0;
    for (int i = 0; i < kBurstScrapes; ++i)
        bytes = httptest::get(port, "/metrics").body.size();
    const double burstSeconds = burst.seconds();
    processCpu(pid, kServerThreadPrefix, endAll, endHttp);
    // The quiet rate over the burst's length is removed as background polling: at 2 % over a 2 s
    // burst, 0.04 s comes off before dividing by 500 scrapes.
    const double perScrapeUs =
        ((endAll - startAll) - quietPercent / 100.0 * burstSeconds) / kBurstScrapes * 1e6;
    const double httpThreadsUs = (endHttp - startHttp) / kBurstScrapes * 1e6;
    // At one scrape a second, CPU seconds per scrape are also the fraction of a core: 300 us gives
    // 0.03 %.
    const double addedPercent = perScrapeUs * 1e-6 * 100.0;  // one scrape a second

    std::printf("`lanlocator --console --metrics` watching %u zncpsim devices polled every second (%zu bytes "
                "a scrape)\n\n",
                kDevices, bytes);
    std::printf("| measure | locator | goal |\n|---|---|---|\n");
    std::printf("| CPU of one scrape, whole process (burst of %d, polling taken out) | %.0f us | |\n",
                kBurstScrapes, perScrapeUs);
    std::printf("| of it in the HTTP server's threads | %.0f us | |\n", httpThreadsUs);
    std::printf("| added by a scrape every second | %.4f %% of one core | <= %.2f %% |\n", addedPercent,
                kCpuGoalPercent);
    std::printf(
        "| locator CPU without scrapes / with one a second (%.0f s windows) | %.2f %% / %.2f %% | |\n",
        std::chrono::duration<double>(kQuietWindow).count(), quietPercent, scrapedPercent);
    met = met && addedPercent <= kCpuGoalPercent;
    // SIGINT lets the locator shut down on its own; the wait is bounded at 30 s.
    locator.signal(SIGINT);
    locator.wait(30s);
    // The error_code overload keeps a failed cleanup from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
}

}  // namespace

int main()
try {
    // The English resource module is loaded from the locales directory beside the program.
    resources::setCurrentModule(
        resources::CResourceModule::load(platform::programDirectory() + "/locales/lanlocator-en.so"));
    // Same password that the locator receives through LANLOCATOR_PASSWORD.
    devicetest::logIn("admin", "bench");
    bool met = true;
    // Both parts always run; either one can clear met, which is only reported.
    benchInProcess(met);
    benchLocator(met);
    std::printf("\nGoals %s.\n", met ? "met" : "NOT met");
    // The figures are the result; only a run that could not take place fails.
    return 0;
} catch (const std::exception &e) {
    // Any exception from either part ends the run with status 1.
    std::fprintf(stderr, "bench_metrics: %s\n", e.what());
    return 1;
}

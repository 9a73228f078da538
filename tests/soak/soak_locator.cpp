// The churn soak: `lanlocator --console --metrics` (the sanitizer build) against zncpsim
// devices on loopback that vanish, come back, restart, move to other 127.x.y.z addresses
// and lose 10 % of the requests, while commands run and /metrics is scraped every second.
// When the churn ends it waits for every device to settle, then judges: resident memory
// after warm-up, descriptors, threads, event logs against the counters, final states.
// usage: soak_locator [--minutes M | --seconds S] [--warm-up S] [--devices N] [--seed N]
//                     [--memory-limit MB] [--samples FILE]
// Exit 0 when every check passed, 1 when one failed, 2 when the run could not take place.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_dir.h"
#include "tests/lanlocator_devices/device_test_support.h"
#include "tests/lanlocator_metrics/http_test_client.h"
#include "tests/soak/churn_verdict.h"
#include "zncp_lib/device_identity.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kDefaultMinutes = 10;
constexpr unsigned kDefaultDevices = 256;
constexpr unsigned kMaxDevices = 256;
constexpr unsigned kFirstFactoryNumber = 1000;
constexpr uint32_t kModelCode = 0x5101;
constexpr unsigned kLossPercent = 10;
// Warm-up churns fast, so every device's event log ring (1000 lines) turns once early: the
// rings take their slots whole at the start, and after a turn the long lines they keep on
// the heap (commands, errors) are at their usual share.
constexpr unsigned kWarmUpShare = 4;  // a quarter of the churn
constexpr unsigned kWarmUpEveryMs = 1500;
constexpr unsigned kChurnEveryMs = 6000;
// And the four versions the devices report change with every poll, as counters would: five
// log lines a second per device besides the churn's.
constexpr const char *kDriftTags[] = {"2", "3", "4", "5"};
constexpr size_t kLogRing = 1000;
// Commands: one device in 64 runs a chain of them, about one command a second in all.
constexpr unsigned kDevicesPerCommandChain = 64;
constexpr const char *kActions[] = {"reboot-normal", "shutdown", "reboot-recovery", "reboot-normal"};
constexpr auto kSettleBound = std::chrono::seconds(180);
constexpr auto kStartBound = std::chrono::seconds(60);
constexpr auto kStopBound = std::chrono::seconds(60);
constexpr double kMemoryLimitMb = 1.0;
constexpr int kOnline = 4;
constexpr const char *kOnlineName = "Online";
constexpr const char *kStateMarker = "State: ";
constexpr const char *kMetricsLine = "serving metrics on http://127.0.0.1:";

struct Options {
    unsigned seconds = kDefaultMinutes * 60;
    unsigned warmUp = 0;  // seconds of fast churn; 0: a quarter of the churn
    unsigned devices = kDefaultDevices;
    unsigned seed = 1;
    double memoryLimitMb = kMemoryLimitMb;
    std::string samplesFile;  // the process samples as CSV, when given
};

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--samples")) {
            o.samplesFile = argv[i + 1];
            continue;
        }
        if (!std::strcmp(argv[i], "--memory-limit")) {
            o.memoryLimitMb = std::strtod(argv[i + 1], nullptr);
            continue;
        }
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (value <= 0)
            return false;
        if (!std::strcmp(argv[i], "--minutes"))
            o.seconds = unsigned(value) * 60;
        else if (!std::strcmp(argv[i], "--seconds"))
            o.seconds = unsigned(value);
        else if (!std::strcmp(argv[i], "--warm-up"))
            o.warmUp = unsigned(value);
        else if (!std::strcmp(argv[i], "--devices"))
            o.devices = unsigned(std::min<long>(value, kMaxDevices));
        else if (!std::strcmp(argv[i], "--seed"))
            o.seed = unsigned(value);
        else
            return false;
    }
    if (o.warmUp == 0)
        o.warmUp = std::max(1u, o.seconds / kWarmUpShare);
    return argc % 2 == 1 && o.seconds >= 20 && o.warmUp < o.seconds;
}

std::string deviceName(unsigned index)
{
    char name[16];
    std::snprintf(name, sizeof name, "soak%03u", index);
    return name;
}

std::string deviceId(unsigned index)
{
    char id[16];
    std::snprintf(id, sizeof id, "%08X", zncp::deviceIdentifier(kModelCode, kFirstFactoryNumber + index));
    return id;
}

// A value of /proc/PID/status ("VmRSS:", "Threads:"), as a number.
double statusValue(pid_t pid, const char *key)
{
    std::istringstream status(devicetest::readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(key), nullptr);
    return 0;
}

int descriptorCount(pid_t pid)
{
    int count = 0;
    if (DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// The console's output as it grows: lines are read once, as they complete.
class OutputReader {
public:
    explicit OutputReader(std::string path) : path_(std::move(path)) {}
    std::vector<std::string> newLines()
    {
        std::vector<std::string> lines;
        std::ifstream file(path_, std::ios::binary);
        file.seekg(std::streamoff(offset_));
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t end = text.rfind('\n');
        if (end == std::string::npos)
            return lines;
        offset_ += end + 1;
        std::istringstream split(text.substr(0, end + 1));
        for (std::string line; std::getline(split, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::string path_;
    size_t offset_ = 0;
};

// The device a console JSON line is about, "" when it is not a log line.
std::string logLineDevice(const std::string &line)
{
    static const std::string prefix = "{\"device\":\"";
    if (line.rfind(prefix, 0) != 0 || line.find("\"event\":\"log\"") == std::string::npos)
        return "";
    return line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
}

// The states each device's event log file says it entered, by identifier.
std::map<std::string, std::vector<std::string>>
readEventLogs(const std::filesystem::path &work, const std::map<std::string, std::string> &idByName)
{
    std::map<std::string, std::vector<std::string>> logged;
    for (const auto &entry : std::filesystem::directory_iterator(work)) {
        const std::string file = entry.path().filename().string();
        const size_t underscore = file.find('_');
        if (entry.path().extension() != ".log" || underscore == std::string::npos)
            continue;
        const auto id = idByName.find(file.substr(0, underscore));
        if (id == idByName.end())
            continue;
        std::vector<std::string> states =
            soak::statesLogged(devicetest::readFile(entry.path().string()), kStateMarker);
        auto &all = logged[id->second];
        all.insert(all.end(), states.begin(), states.end());
    }
    return logged;
}

class Soak {
public:
    explicit Soak(const Options &options) : o_(options) {}
    int run();

private:
    bool start();
    void sample();
    bool settled() const;
    void report(const soak::ResourceTrend &trend, const std::vector<std::string> &failures, int exitCode);
    double since() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

    Options o_;
    devicetest::TempDir work_;
    std::unique_ptr<devicetest::Simulator> simulator_;
    std::unique_ptr<devicetest::ChildProcess> locator_;
    std::unique_ptr<OutputReader> console_;
    uint16_t metricsPort_ = 0;
    Clock::time_point started_;
    std::vector<soak::ProcessSample> samples_;
    std::map<std::string, size_t> logLines_;  // by device name
    std::map<std::string, std::string> idByName_;
    std::set<std::string> commandIds_;
    uint64_t commandsGiven_ = 0;
    std::map<std::string, soak::DeviceMetrics> metrics_;
    std::map<std::string, std::vector<std::string>> logged_;  // states by identifier
    soak::ChurnReport churn_;
    unsigned scrapes_ = 0;
    unsigned failedScrapes_ = 0;
    double warmUpEnd_ = -1;  // when every log had turned once
    double churnEnd_ = 0;
    double settledAt_ = 0;
};

bool Soak::start()
{
    std::string conf;
    std::vector<std::string> simArgs;
    for (unsigned d = 0; d < o_.devices; ++d) {
        const unsigned factory = kFirstFactoryNumber + d;
        simArgs.insert(simArgs.end(), {"--device", "0x5101:" + std::to_string(factory)});
        conf += "[device-" + std::to_string(d) + "]\nname = " + deviceName(d) +
                "\nfactory_number = " + std::to_string(factory) + "\ntimeout = 1\nautolog = 1\n";
        idByName_[deviceName(d)] = deviceId(d);
    }
    devicetest::writeFile((work_.path() / "lanlocator.conf").string(), conf);
    const unsigned warmUp = o_.warmUp;
    const std::string phases = std::to_string(warmUp) + ":" + std::to_string(kWarmUpEveryMs) + "," +
                               std::to_string(o_.seconds - warmUp) + ":" + std::to_string(kChurnEveryMs);
    simArgs.insert(simArgs.end(), {"--loss", std::to_string(kLossPercent), "--seed", std::to_string(o_.seed),
                                   "--quiet", "--churn", phases});
    for (const char *tag : kDriftTags)
        simArgs.insert(simArgs.end(), {"--drift", tag});
    simulator_ = std::make_unique<devicetest::Simulator>(simArgs);
    if (simulator_->port() == 0) {
        std::fprintf(stderr, "soak_locator: zncpsim did not start:\n%s\n",
                     simulator_->process().output().c_str());
        return false;
    }

    std::vector<std::string> argv = {devicetest::binDirectory() + "/lanlocator",
                                     "--console",
                                     "--json",
                                     "--workdir",
                                     work_.path().string(),
                                     "--broadcast",
                                     "127.0.0.1:" + std::to_string(simulator_->port()),
                                     "--metrics",
                                     "0",
                                     "--duration",
                                     std::to_string(o_.seconds * 3 + 600)};
    // Chains of commands on a few devices, each ending in a restart into normal mode.
    const unsigned chains = std::max(1u, o_.devices / kDevicesPerCommandChain);
    const size_t actions = std::size(kActions);
    const unsigned length = unsigned((o_.seconds / chains + actions - 1) / actions * actions);
    for (unsigned c = 0; c < chains; ++c) {
        const unsigned device = c * (o_.devices / chains);
        commandIds_.insert(deviceId(device));
        for (unsigned i = 0; i < length; ++i)
            argv.insert(argv.end(), {"--command", deviceName(device) + ":" + kActions[i % actions]});
        commandsGiven_ += length;
    }
    const char *source = std::getenv("QV_SOURCE_DIR");
    const std::string suppressions =
        source ? std::string(":suppressions=") + source + "/tests/lsan.supp" : "";
    // A small quarantine: freed blocks are held back only briefly, so resident memory shows the
    // locator's own use rather than the sanitizer's.
    locator_ = std::make_unique<devicetest::ChildProcess>(
        argv, std::vector<std::string>{"LANLOCATOR_PASSWORD=soak-pw", "LANGUAGE=en",
                                       "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=1",
                                       "LSAN_OPTIONS=print_suppressions=0" + suppressions,
                                       "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"});
    started_ = Clock::now();
    console_ = std::make_unique<OutputReader>(locator_->outputPath());
    while (Clock::now() - started_ < kStartBound) {
        const std::string text = locator_->output();
        const size_t at = text.find(kMetricsLine);
        if (at != std::string::npos) {
            metricsPort_ = uint16_t(std::atoi(text.c_str() + at + std::strlen(kMetricsLine)));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "soak_locator: the locator did not serve metrics:\n%s\n",
                 locator_->output().c_str());
    return false;
}

void Soak::sample()
{
    const pid_t pid = locator_->pid();
    samples_.push_back({since(), statusValue(pid, "VmRSS:") / 1024.0, descriptorCount(pid),
                        int(statusValue(pid, "Threads:"))});
    const httptest::HttpReply reply = httptest::get(metricsPort_, "/metrics");
    ++scrapes_;
    if (reply.status == 200)
        metrics_ = soak::parseMetrics(reply.body);
    else
        ++failedScrapes_;
    for (const std::string &line : console_->newLines()) {
        const std::string device = logLineDevice(line);
        if (!device.empty())
            ++logLines_[device];
    }
    if (warmUpEnd_ < 0 && logLines_.size() == o_.devices &&
        std::all_of(logLines_.begin(), logLines_.end(), [](const auto &l) { return l.second >= kLogRing; }))
        warmUpEnd_ = since();
}

bool Soak::settled() const
{
    uint64_t ended = 0;
    for (const auto &[id, address] : churn_.finalAddress) {
        const auto m = metrics_.find(id);
        if (m == metrics_.end() || m->second.state != kOnline || m->second.responseAddress != address)
            return false;
        if (commandIds_.count(id))
            ended += m->second.commandsEnded;
    }
    return ended == commandsGiven_;
}

int Soak::run()
{
    if (!start())
        return 2;
    std::printf("soak: %u devices, %u s of churn, seed %u\n", o_.devices, o_.seconds, o_.seed);
    std::fflush(stdout);
    const auto churnBound = started_ + std::chrono::seconds(o_.seconds) + kStartBound;
    Clock::time_point settleBound = Clock::time_point::max();
    bool settledNow = false;
    int lastMinute = -1;
    while (Clock::now() < std::min(churnBound, settleBound) || (churn_.over && Clock::now() < settleBound)) {
        const auto next = Clock::now() + std::chrono::seconds(1);
        sample();
        if (!churn_.over) {
            churn_ = soak::parseChurnReport(simulator_->process().output());
            if (churn_.over) {
                churnEnd_ = since();
                settleBound = Clock::now() + kSettleBound;
            }
        } else if (settled()) {
            settledNow = true;
            settledAt_ = since();
            break;
        }
        if (int(since()) / 60 != lastMinute) {
            lastMinute = int(since()) / 60;
            std::printf("soak: %.0f s, %.1f MB, %d descriptors, %d threads\n", since(),
                        samples_.back().residentMb, samples_.back().descriptors, samples_.back().threads);
            std::fflush(stdout);
        }
        std::this_thread::sleep_until(next);
    }

    // Nothing changes once settled: the counters and the files must agree now. A line still
    // on its way to its file gets one more look.
    std::vector<std::string> failures;
    for (int look = 0; look < 2; ++look) {
        const httptest::HttpReply reply = httptest::get(metricsPort_, "/metrics");
        if (reply.status == 200)
            metrics_ = soak::parseMetrics(reply.body);
        logged_ = readEventLogs(work_.path(), idByName_);
        failures = soak::stateFailures(metrics_, logged_, churn_, kOnline, kOnlineName);
        if (failures.empty())
            break;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    if (!settledNow)
        failures.insert(failures.begin(), "the devices did not settle after the churn");
    if (failedScrapes_ > 0)
        failures.push_back(std::to_string(failedScrapes_) + " scrapes of /metrics failed");

    // Warm-up: the fast churn, and until every event log's ring has turned once when it does
    // in time, so that the rings' long lines and the allocator's caches have settled.
    const double warmUpEnd = std::max(double(o_.warmUp), warmUpEnd_);
    const soak::ResourceTrend trend = soak::resourceTrend(samples_, warmUpEnd);
    for (const std::string &f : soak::resourceFailures(trend, o_.memoryLimitMb))
        failures.push_back(f);

    locator_->signal(SIGTERM);
    const int exitCode = locator_->wait(kStopBound);
    const std::string output = locator_->output();
    for (const char *report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (output.find(report) != std::string::npos)
            failures.push_back(std::string("the locator's output has a sanitizer report: ") + report);
    // 1 is a command that failed, which churn may cause; anything else is the locator's fault.
    if (exitCode != 0 && exitCode != 1)
        failures.push_back("the locator ended with " + std::to_string(exitCode));
    if (!o_.samplesFile.empty()) {
        std::ofstream csv(o_.samplesFile);
        csv << "seconds,resident_mb,descriptors,threads\n";
        for (const soak::ProcessSample &s : samples_)
            csv << s.seconds << ',' << s.residentMb << ',' << s.descriptors << ',' << s.threads << '\n';
    }
    report(trend, failures, exitCode);
    return failures.empty() ? 0 : 1;
}

void Soak::report(const soak::ResourceTrend &trend, const std::vector<std::string> &failures, int exitCode)
{
    uint64_t counted = 0;
    uint64_t commandsEnded = 0;
    for (const auto &[id, m] : metrics_) {
        counted += m.stateChanges;
        commandsEnded += commandIds_.count(id) ? m.commandsEnded : 0;
    }
    uint64_t logged = 0;
    for (const auto &[id, states] : logged_)
        logged += states.size();
    std::printf("\n%u devices, %u s of churn (%u s fast for warm-up), %u %% of requests lost, seed %u\n\n",
                o_.devices, o_.seconds, o_.warmUp, kLossPercent, o_.seed);
    std::printf("| measure | figure | pass when |\n|---|---|---|\n");
    std::printf("| run: churn ended / devices settled / every event log turned | %.0f s / %.0f s / %s | "
                "settled |\n",
                churnEnd_, settledAt_,
                warmUpEnd_ < 0 ? "never" : (std::to_string(int(warmUpEnd_)) + " s").c_str());
    std::printf("| churn: vanished / restarted / moved | %u / %u / %u | |\n", churn_.vanished,
                churn_.restarted, churn_.moved);
    std::printf("| commands ended / given (%zu devices) | %llu / %llu (%.2f a second) | all ended |\n",
                commandIds_.size(), (unsigned long long)commandsEnded, (unsigned long long)commandsGiven_,
                churnEnd_ > 0 ? double(commandsEnded) / churnEnd_ : 0.0);
    std::printf("| scrapes of /metrics (failed) | %u (%u) | none failed |\n", scrapes_, failedScrapes_);
    std::printf(
        "| resident memory after warm-up, first -> last fifth | %.1f -> %.1f MB (%+.2f MB, %zu samples) | "
        "<= %.1f MB growth |\n",
        trend.firstMb, trend.lastMb, trend.growthMb(), trend.samples, o_.memoryLimitMb);
    std::printf("| descriptors, first -> last fifth | %d -> %d | no growth |\n", trend.firstDescriptors,
                trend.lastDescriptors);
    std::printf("| threads, first -> last fifth | %d -> %d | no growth |\n", trend.firstThreads,
                trend.lastThreads);
    std::printf(
        "| state changes in the event logs / counted by the metrics | %llu / %llu | equal per device |\n",
        (unsigned long long)logged, (unsigned long long)counted);
    std::printf("| locator exit code | %d | 0 or 1 (a command failed) |\n", exitCode);
    std::printf("\n%s\n", failures.empty() ? "Soak passed." : "Soak FAILED:");
    for (const std::string &f : failures)
        std::printf("- %s\n", f.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: soak_locator [--minutes M | --seconds S (20 or more)] [--warm-up S] [--devices N] "
            "[--seed N] [--memory-limit MB] [--samples FILE]\n");
        return 2;
    }
    setenv("QV_BIN_DIR", platform::programDirectory().c_str(), 0);
    return Soak(options).run();
}

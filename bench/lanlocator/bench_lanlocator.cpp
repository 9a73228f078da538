// The locator's device side at full size: 256 devices polled every second by
// `lanlocator --console` against zncpsim on loopback. Measures the locator's CPU and
// resident memory and checks that no device misses a poll; then fills every event log of
// 256 records with typical lines to show what full logs cost.
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "platform/program_dir.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <signal.h>
#include <unistd.h>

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

namespace {

using devicetest::readFile;

// parse falls back to this when --devices is 0 or above CDeviceManager::kCapacity.
constexpr unsigned kDefaultDevices = 256;
constexpr unsigned kDefaultSeconds = 60;
// Device d gets factory number 1000 + d, so device 5 is "0x5101:1005" for zncpsim and
// factory_number = 1005 in the config.
constexpr unsigned kFirstFactoryNumber = 1000;
constexpr double kCpuGoalPercent = 1.0;
// Printed beside the CPU figure but left out of the final "Goals met" check.
constexpr double kLibrariesCpuGoalPercent = 0.4;
constexpr double kMemoryGoalMb = 128.0;
constexpr auto kOnlineBound = std::chrono::seconds(60);
// Both the warm-up state checks and the steady-state RSS samples run at this interval.
constexpr auto kPoll = std::chrono::milliseconds(200);
// Marks a poll request in zncpsim's "rx " lines.
constexpr const char *kPollTags = "tags 1,2,3,4,5,6,7";

// User plus system CPU of a process in seconds.
double cpuSeconds(pid_t pid)
{
    // Parses the same way cpuTicks does in the boardrecovery bench, with fields 14 and 15 read as
    // clock ticks; returns 0 when the text has no ')'.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoul(field);
        if (i == 15)
            stime = std::stoul(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A "VmRSS"/"VmHWM" value of a process in MB.
double memoryMb(pid_t pid, const char *key)
{
    // pid 0 reads this process's own status; the kB value after the key is divided by 1024, so
    // "VmRSS:   20480 kB" gives 20.0.
    std::istringstream status(
        readFile(pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(key) + 1, nullptr) / 1024.0;
    return 0;
}

// Devices whose last reported state is online, and those that left online after reaching it.
void readStates(const std::string &output, std::set<std::string> &online, std::set<std::string> &dropped)
{
    // online is rebuilt on every call, while dropped accumulates across calls, so a drop seen
    // during warm-up stays counted at the end.
    online.clear();
    for (const auto &[device, states] : devicetest::statesByDevice(devicetest::parseLines(output))) {
        const auto first = std::find(states.begin(), states.end(), int(kStateOnline));
        // A device that was never online has first at end and is never counted as dropped.
        if (std::find_if(first, states.end(), [](int s) { return s != kStateOnline; }) != states.end())
            dropped.insert(device);
        if (states.back() == kStateOnline)
            online.insert(device);
    }
}

struct Options {
    unsigned devices = kDefaultDevices;
    unsigned seconds = kDefaultSeconds;
};

Options parse(int argc, char **argv)
{
    Options o;
    // Arguments are read in pairs; unknown options are skipped with their value, and a lone
    // trailing argument is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--duration"))
            o.seconds = unsigned(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--devices"))
            o.devices = unsigned(std::atoi(argv[i + 1]));
    }
    if (o.devices == 0 || o.devices > CDeviceManager::kCapacity)
        o.devices = kDefaultDevices;
    // A non-numeric --duration gives 0 from atoi and is raised to 10 here, so expected below is at
    // least 8.
    if (o.seconds < 10)
        o.seconds = 10;
    return o;
}

// Memory of 256 records whose event logs hold 1000 typical lines each and whose
// parameter lists are full, measured in this process.
double fullLogsMb(unsigned devices)
{
    resources::setCurrentModule(
        resources::CResourceModule::load(platform::programDirectory() + "/locales/lanlocator-en.so"));
    // The log cost is the growth of this process's RSS across the loop.
    const double before = memoryMb(0, "VmRSS:");
    auto *manager = new CDeviceManager;  // never started: records only
    for (unsigned d = 0; d < devices; ++d) {
        CDeviceRecord *record = manager->addDevice();
        // addDevice returns null at capacity, which ends the filling early.
        if (!record)
            break;
        for (size_t line = 0; line < eventlog::CEventLog::kCapacity; ++line) {
            // Four kinds of line are written in rotation until the ring holds kCapacity lines.
            switch (line % 4) {
            case 0:
                record->eventLog.addMessage(resources::ids::kLogParametersReceived);
                break;
            case 1:
                record->eventLog.addMessage(resources::ids::kLogParameterChanged, "Firmware version",
                                            "1.1.02.0100");
                break;
            case 2:
                record->eventLog.addMessage(resources::ids::kLogResponseAddress, "192.168.100.217");
                break;
            default:
                record->eventLog.addMessage(resources::ids::kLogStateChanged, "Online");
                break;
            }
        }
        auto &list = record->parameterList;
        list.beginUpdate();
        for (size_t pair = 0; pair < eventlog::CDeviceParamEventLog::kCapacity; ++pair)
            list.addPair(resources::ids::kLabelBootLoaderVersion, "%01X.%01X.%02X.%04X", 1u, 2u,
                         unsigned(pair), 0x815u);
        list.endUpdate();
    }
    const double after = memoryMb(0, "VmRSS:");
    delete manager;
    // The manager is freed only after the second reading, so the difference includes the records.
    return after - before;
}

}  // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    const std::string bin = platform::programDirectory();
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("bench_lanlocator_" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    std::vector<std::string> simArgs;
    std::string conf;
    for (unsigned d = 0; d < options.devices; ++d) {
        const unsigned factory = kFirstFactoryNumber + d;
        simArgs.push_back("--device");
        simArgs.push_back("0x5101:" + std::to_string(factory));
        conf += "[device-" + std::to_string(d) + "]\nname = Device " + std::to_string(d) +
                "\nfactory_number = " + std::to_string(factory) + "\ntimeout = 1\n";
    }
    // The config goes into the work directory before the locator starts, since the locator is
    // pointed there with --workdir.
    std::ofstream(work / CDeviceManager::kConfigFileName) << conf;
    // Overwrite flag 0 keeps any QV_BIN_DIR already in the environment.
    setenv("QV_BIN_DIR", bin.c_str(), 0);
    devicetest::Simulator simulator(simArgs);
    if (simulator.port() == 0) {
        std::fprintf(stderr, "bench_lanlocator: zncpsim did not start\n");
        return 1;
    }
    // The locator stops by itself after options.seconds because of --duration.
    devicetest::ChildProcess locatorProcess(
        {bin + "/lanlocator", "--console", "--json", "--workdir", work.string(), "--broadcast",
         "127.0.0.1:" + std::to_string(simulator.port()), "--duration", std::to_string(options.seconds)},
        {"LANLOCATOR_PASSWORD=bench"});
    const pid_t locator = locatorProcess.pid();
    const auto started = std::chrono::steady_clock::now();
    std::set<std::string> online, dropped;
    // The whole output is reparsed every 200 ms until every device is online, or for at most 60 s.
    while (std::chrono::steady_clock::now() - started < kOnlineBound) {
        readStates(locatorProcess.output(), online, dropped);
        if (online.size() == options.devices)
            break;
        std::this_thread::sleep_for(kPoll);
    }
    const double warmUp = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Steady state: from all online to one second before the run's end.
    const double cpuStart = cpuSeconds(locator);
    const auto windowStart = std::chrono::steady_clock::now();
    // Counted from started, not windowStart, so the window closes one second before the locator's
    // own end; with 60 s and an 8 s warm-up it lasts about 51 s.
    const auto windowEnd = started + std::chrono::seconds(options.seconds - 1);
    double rss = 0;
    while (std::chrono::steady_clock::now() < windowEnd) {
        std::this_thread::sleep_for(kPoll);
        // RSS is sampled every 200 ms, and the kernel's VmHWM high-water mark is read separately
        // afterwards.
        rss = std::max(rss, memoryMb(locator, "VmRSS:"));
    }
    const double cpuEnd = cpuSeconds(locator);
    const double window =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
    // Read before waiting, while the locator process still exists.
    const double peak = memoryMb(locator, "VmHWM:");
    const int exitCode = locatorProcess.wait(std::chrono::seconds(30));
    const std::string simText = simulator.process().output();

    // A final read catches devices that dropped out during the steady-state window.
    readStates(locatorProcess.output(), online, dropped);
    std::map<std::string, unsigned> polls;
    std::istringstream simLines(simText);
    for (std::string line; std::getline(simLines, line);)
        if (line.rfind("rx ", 0) == 0 && line.find(kPollTags) != std::string::npos)
            ++polls[line.substr(line.find(" id ") + 4, 8)];
    unsigned fewest = ~0u, most = 0;
    for (const auto &[id, count] : polls) {
        fewest = std::min(fewest, count);
        most = std::max(most, count);
    }
    // A device that was never polled has no map entry, so the minimum is forced to 0; this also
    // replaces the ~0u left when no poll was seen at all.
    if (polls.size() < options.devices)
        fewest = 0;
    // One poll per period after each reply: a run of S seconds gives about S polls.
    const unsigned expected = options.seconds - 2;
    // For example, 0.3 s of CPU over a 51 s window gives about 0.59 %.
    const double cpuPercent = window > 0 ? 100.0 * (cpuEnd - cpuStart) / window : 0;
    // Measured in this process after the locator has exited, with the same device count.
    const double logsMb = fullLogsMb(options.devices);

    std::printf(
        "%u devices, poll period 1 s, %u s through `lanlocator --console` against zncpsim on loopback "
        "(steady-state window %.1f s after %.1f s to bring all online)\n\n",
        options.devices, options.seconds, window, warmUp);
    std::printf("| measure | locator | goal |\n|---|---|---|\n");
    std::printf("| CPU of the locator, steady state | %.2f %% of one core | < %.0f %% |\n", cpuPercent,
                kCpuGoalPercent);
    // With the neighbour table in memory (the switch libraries' goal).
    std::printf("| the same against the libraries' goal | %.2f %% | <= %.1f %% |\n", cpuPercent,
                kLibrariesCpuGoalPercent);
    std::printf("| resident memory while running (peak) | %.1f MB (%.1f MB) | |\n", rss, peak);
    std::printf("| memory of %u full event logs (1000 lines) and parameter lists | %.1f MB | |\n",
                options.devices, logsMb);
    std::printf("| resident memory with every log full (peak + full logs) | %.1f MB | < %.0f MB |\n",
                peak + logsMb, kMemoryGoalMb);
    std::printf("| devices online at the end / dropped out of online | %zu / %zu | %u / 0 |\n", online.size(),
                dropped.size(), options.devices);
    std::printf("| polls per device seen by zncpsim (fewest .. most) | %u .. %u | >= %u |\n", fewest, most,
                expected);
    std::printf("| locator exit code | %d | 0 |\n", exitCode);

    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove_all(work, ignored);
    // The library CPU goal and the exit code are printed but not part of this verdict.
    const bool met = cpuPercent < kCpuGoalPercent && peak + logsMb < kMemoryGoalMb && dropped.empty() &&
                     online.size() == options.devices && fewest >= expected;
    std::printf("\nGoals %s.\n", met ? "met" : "NOT met");
    // The figures are the result; only a run that could not take place fails.
    return 0;
}

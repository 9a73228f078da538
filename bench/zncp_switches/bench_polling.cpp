// 256 simulated devices polled through libzncp_switches over a loopback socket: CPU time
// of this process per device poll, and whether any poll was missed.
// usage: bench_zncp_switches_polling [--duration SECONDS] [--period MS] [--devices N] [--sim-log]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/switchhost.h"
#include "tests/support/zncpsimprocess.h"
#include "zncp_lib/device_identity.h"
#include "zncp_switches/zncph.h"

namespace {

constexpr unsigned kMaxDevices = 256;
constexpr unsigned kDefaultDurationS = 60;
constexpr uint32_t kDefaultPeriodMs = 1000;
constexpr uint32_t kModelCode = 0x5101;
constexpr uint32_t kFirstFactoryNumber = 2000;
constexpr double kGoalUsPerPoll = 20.0;
constexpr uint32_t kConnectTimeoutMs = 10000;
// The host's own cost: waking every 10 ms to step the wheel, with nothing to poll.
constexpr uint32_t kIdleBaselineMs = 3000;

// User and system time of this process (not of the simulator).
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string binDir(const char *argv0)
{
    if (const char *dir = std::getenv("QV_BIN_DIR"))
        return dir;
    std::string path = argv0;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char **argv)
{
    unsigned durationS = kDefaultDurationS;
    uint32_t periodMs = kDefaultPeriodMs;
    unsigned kDevices = kMaxDevices;
    bool simLog = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--duration") == 0 && hasValue)
            durationS = unsigned(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--period") == 0 && hasValue)
            periodMs = uint32_t(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--devices") == 0 && hasValue)
            kDevices = std::min<unsigned>(kMaxDevices, unsigned(std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--sim-log") == 0)
            simLog = true;
    }
    setenv("QV_BIN_DIR", binDir(argv[0]).c_str(), 0);

    std::vector<std::string> simArgs;
    if (!simLog)
        simArgs.push_back("--quiet");
    std::vector<uint32_t> ids;
    for (unsigned i = 0; i < kDevices; ++i) {
        ids.push_back(zncp::deviceIdentifier(kModelCode, kFirstFactoryNumber + i));
        char id[16];
        std::snprintf(id, sizeof id, "%08X", ids.back());
        simArgs.insert(simArgs.end(), {"--id", id});
    }
    testsupport::ZncpSimProcess sim(simArgs);
    if (!sim.running() || sim.port() == 0) {
        std::fprintf(stderr, "zncpsim did not start:\n%s\n", sim.log().c_str());
        return 1;
    }
    testsupport::SwitchHost &host = testsupport::SwitchHost::instance();
    host.addTarget(sim.port());

    for (unsigned i = 0; i < kDevices; ++i) {
        ZncpDeviceConfig config{};
        config.size = 4;
        config.deviceId = ids[i];
        std::strcpy(config.key, "0123456789ABCDEFabcdef");
        config.period = periodMs;
        if (ZNCPH_AddDeviceToList(&config, i + 1) != 0) {
            std::fprintf(stderr, "device %u refused\n", i);
            return 1;
        }
    }
    // Measure from the moment every device has answered once.
    testsupport::EventRecorder &events = host.events();
    std::vector<bool> online(kDevices + 1);
    unsigned onlineCount = 0;
    const bool connected = host.runUntil([&] {
        for (const auto &e : events.events())
            if (e.kind == ZNCPH_EVENT_PARAMETERS && !online[e.tag]) {
                online[e.tag] = true;
                ++onlineCount;
            }
        events.clear();
        return onlineCount == kDevices;
    }, kConnectTimeoutMs);
    if (!connected) {
        std::fprintf(stderr, "only %u of %u devices came online\n", onlineCount, kDevices);
        return 1;
    }

    const uint64_t lateBefore = host.lateTimers();
    const uint64_t wakeUpsBefore = host.wakeUps();
    const uint32_t startMs = host.nowMs();
    const double cpuStart = cpuSeconds();
    host.measureLibraryCpu(true);
    host.runFor(durationS * 1000);
    host.measureLibraryCpu(false);
    const double cpu = cpuSeconds() - cpuStart;
    const uint64_t wakeUps = host.wakeUps();
    const uint32_t elapsedMs = host.nowMs() - startMs;

    // Polls answered per device, the longest gap between two reports, link losses.
    std::map<uintptr_t, uint32_t> lastReport;
    std::vector<unsigned> polls(kDevices + 1);
    uint32_t longestGapMs = 0;
    unsigned linkLost = 0;
    for (const auto &e : events.events()) {
        if (e.kind == ZNCPH_EVENT_LINK && e.words.size() > 1 && e.words[1] == 1)
            ++linkLost;
        if (e.kind != ZNCPH_EVENT_PARAMETERS)
            continue;
        ++polls[e.tag];
        auto [it, first] = lastReport.try_emplace(e.tag, e.atMs);
        if (!first) {
            longestGapMs = std::max(longestGapMs, e.atMs - it->second);
            it->second = e.atMs;
        }
    }
    unsigned totalPolls = 0;
    unsigned fewest = ~0u;
    for (unsigned i = 1; i <= kDevices; ++i) {
        totalPolls += polls[i];
        fewest = std::min(fewest, polls[i]);
    }
    // A poll goes out one period after each reply, so a missed one shows as a gap near two periods.
    const bool missed = linkLost != 0 || longestGapMs >= periodMs + periodMs / 2 || fewest == 0;
    for (uint32_t id : ids)
        ZNCPH_RemoveDeviceFromList(id);
    host.runFor(kIdleBaselineMs / 10);   // late replies drain
    const double idleStart = cpuSeconds();
    const uint32_t idleStartMs = host.nowMs();
    host.runFor(kIdleBaselineMs);
    const double idleCpuPerSecond = (cpuSeconds() - idleStart) * 1000.0 / double(host.nowMs() - idleStartMs);

    const double usPerPoll = totalPolls ? cpu * 1e6 / totalPolls : 0;
    const double usPerPollInLibrary = totalPolls ? double(host.libraryCpuNs()) / 1e3 / totalPolls : 0;
    double load = 0;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }

    if (simLog)
        std::fprintf(stderr, "%s\n%s", events.dump().c_str(), sim.log().c_str());

    std::printf("%u zncpsim devices polled every %u ms through libzncp_switches on a loopback socket, "
                "qscrt timer wheel stepped every 10 ms, one thread.\n\n",
                kDevices, periodMs);
    std::printf("| figure | measured | goal |\n|---|---|---|\n");
    std::printf("| CPU per device poll (this process, user+sys) | %.2f us | < %.0f us |\n", usPerPoll, kGoalUsPerPoll);
    std::printf("| of which inside the library (replies, timers, the sends they make) | %.2f us | |\n",
                usPerPollInLibrary);
    std::printf("| host loop alone, no devices | %.2f ms CPU per s = %.2f us per poll at this rate | |\n",
                idleCpuPerSecond * 1000.0, totalPolls ? idleCpuPerSecond * elapsedMs * 1e3 / totalPolls : 0.0);
    std::printf("| device polls answered | %u in %.1f s (%.1f per device, fewest %u) | every %u ms |\n", totalPolls,
                elapsedMs / 1000.0, double(totalPolls) / kDevices, fewest, periodMs);
    std::printf("| longest gap between two reports of one device | %u ms | < %u ms |\n", longestGapMs,
                periodMs + periodMs / 2);
    std::printf("| link losses | %u | 0 |\n", linkLost);
    std::printf("| timers fired more than 20 ms late | %llu (worst %u ms) | |\n",
                (unsigned long long)(host.lateTimers() - lateBefore), host.worstTimerLatenessMs());
    std::printf("| host loop wake-ups | %.1f per s | |\n", double(wakeUps - wakeUpsBefore) * 1000.0 / elapsedMs);
    std::printf("| CPU of the whole run | %.3f s of %.1f s | |\n", cpu, elapsedMs / 1000.0);
    std::printf("\n%u cores, load average %.2f during the run: CPU figures grow with the machine's load.\n",
                unsigned(sysconf(_SC_NPROCESSORS_ONLN)), load);
    std::printf("\nmissed polls: %s; goal %s\n", missed ? "YES" : "none",
                (!missed && usPerPoll < kGoalUsPerPoll) ? "met" : "NOT met");
    return 0;
}

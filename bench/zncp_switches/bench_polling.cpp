// 256 simulated devices polled through libzncp_switches over a loopback socket: CPU time
// of this process per device poll, and whether any poll was missed. The host runs the
// qscrt wheel in two ways: sleeping until the next timer is due (measured for the whole
// duration), and waking every 10 ms as the locator's completion thread does (a quarter).
// usage: bench_zncp_switches_polling [--duration SECONDS] [--period MS] [--devices N]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/switch_host.h"
#include "tests/support/zncpsim_process.h"
#include "zncp_lib/device_identity.h"
#include "zncp_switches/zncph.h"

namespace {

// Upper bound for --devices and also the default count; main clamps the option into 1..256.
constexpr unsigned kMaxDevices = 256;
constexpr unsigned kDefaultDurationS = 60;
constexpr uint32_t kDefaultPeriodMs = 1000;
constexpr unsigned kComparisonShare = 4;  // the 10 ms loop runs a quarter of the duration
constexpr uint32_t kModelCode = 0x5101;
constexpr uint32_t kFirstFactoryNumber = 2000;
// Limit on the sleeping pass's CPU per poll; only that pass's figure is compared with it.
constexpr double kGoalUsPerPoll = 6.0;
// Before the neighbour table was kept in memory (a netlink dump per send to a known address).
constexpr const char *kBeforeUsPerPoll = "11-15 us";
// How long addAll waits for every device's first report before the pass fails.
constexpr uint32_t kConnectTimeoutMs = 10000;
// Length of each idle measurement; a tenth of it (200 ms) is also the drain time after the devices
// are removed.
constexpr uint32_t kIdleMs = 2000;

// User and system time of this process (not of the simulator).
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Takes QV_BIN_DIR when it is set, otherwise the directory part of argv[0], or "." when argv[0]
// holds no slash.
std::string binDir(const char *argv0)
{
    if (const char *dir = std::getenv("QV_BIN_DIR"))
        return dir;
    std::string path = argv0;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Reads the first figure of /proc/loadavg, the one-minute load average; returns 0 when the file
// cannot be opened or parsed.
double loadAverage()
{
    double load = 0;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

// Figures of one measured pass. main fills in idleCpuPerSecond after the pass, and
// PollingRun::measure fills in all the rest.
struct Measurement {
    // Elapsed time as given by the host's millisecond clock.
    double seconds = 0;
    // CPU time of the whole process during the pass, host loop included.
    double cpu = 0;
    // CPU time the host counts only while measureLibraryCpu is on.
    double libraryCpu = 0;
    double idleCpuPerSecond = 0;
    unsigned polls = 0;
    // Fewest reports received from any single device; 0 means some device never reported.
    unsigned fewest = 0;
    uint32_t longestGapMs = 0;
    // Count of link events whose second word is 1.
    unsigned linkLost = 0;
    uint64_t lateTimers = 0;
    double wakeUpsPerSecond = 0;

    // Example: 0.05 s of CPU over 15360 polls (256 devices for 60 s at 1000 ms) gives 50000 /
    // 15360 ≈ 3.26 us.
    double usPerPoll() const { return polls ? cpu * 1e6 / polls : 0; }
    double libraryUsPerPoll() const { return polls ? libraryCpu * 1e6 / polls : 0; }
    // Spreads the empty loop's cost over the same polls: 0.0005 s/s of idle CPU over 60 s is 30000
    // us, or about 1.95 us per poll for 15360 polls.
    double idleUsPerPoll() const { return polls ? idleCpuPerSecond * seconds * 1e6 / polls : 0; }
    // A poll goes out one period after each reply, so a missed one shows as a gap near two periods.
    bool missed(uint32_t periodMs) const
    {
        // With a 1000 ms period the gap threshold is 1500 ms. A device with no report at all, or
        // any link loss, also counts as a miss.
        return linkLost != 0 || longestGapMs >= periodMs + periodMs / 2 || fewest == 0;
    }
};

// Drives one pass. addAll registers the devices and waits until all have answered, measure runs
// the host and tallies the events, removeAll takes the devices off, and idleCpuPerSecond then
// times the empty loop. main calls them in that order for each of its two passes.
class PollingRun {
public:
    // Builds one identifier per device from the model code and consecutive factory numbers
    // starting at 2000; the same identifiers serve every pass and the simulator's arguments.
    PollingRun(testsupport::SwitchHost &host, unsigned devices, uint32_t periodMs)
        : host_(host), devices_(devices), periodMs_(periodMs)
    {
        for (unsigned i = 0; i < devices_; ++i)
            ids_.push_back(zncp::deviceIdentifier(kModelCode, kFirstFactoryNumber + i));
    }

    const std::vector<uint32_t> &ids() const { return ids_; }

    bool addAll()
    {
        for (unsigned i = 0; i < devices_; ++i) {
            // Value-initialised, so every field not set below is zero.
            ZncpDeviceConfig config{};
            config.size = 4;
            config.deviceId = ids_[i];
            std::strcpy(config.key, "0123456789ABCDEFabcdef");
            config.period = periodMs_;
            // Passes i + 1 as the second argument, and the per-tag vectors in this class are sized
            // devices_ + 1 so that tags 1..devices_ index them directly. The first failed add
            // returns false and leaves the earlier devices added.
            if (ZNCPH_AddDeviceToList(&config, i + 1) != 0)
                return false;
        }
        // Measured from the moment every device has answered once.
        std::vector<bool> online(devices_ + 1);
        unsigned count = 0;
        testsupport::EventRecorder &events = host_.events();
        // runUntil evaluates this predicate, and addAll returns whatever runUntil returns within
        // kConnectTimeoutMs.
        return host_.runUntil(
            [&] {
                // Counts each tag once, however many reports it sends before the last device comes
                // online.
                for (const auto &e : events.events())
                    if (e.kind == ZNCPH_EVENT_PARAMETERS && !online[e.tag]) {
                        online[e.tag] = true;
                        ++count;
                    }
                // Clearing after each check stops events from being counted twice and leaves none
                // from the connection phase for measure.
                events.clear();
                return count == devices_;
            },
            kConnectTimeoutMs);
    }

    void removeAll()
    {
        for (uint32_t id : ids_)
            ZNCPH_RemoveDeviceFromList(id);
        // Waits 200 ms with the default kIdleMs, so the events from replies still in flight are
        // cleared here and not left for the next step.
        host_.runFor(kIdleMs / 10);  // late replies drain
        host_.events().clear();
    }

    // The host's counters are cumulative, so each figure is the difference between readings taken
    // before and after runFor.
    Measurement measure(uint32_t durationMs)
    {
        Measurement m;
        host_.events().clear();
        const uint64_t lateBefore = host_.lateTimers();
        const uint64_t wakeUpsBefore = host_.wakeUps();
        const uint64_t libraryBefore = host_.libraryCpuNs();
        const uint32_t startMs = host_.nowMs();
        const double cpuStart = cpuSeconds();
        // Library CPU is counted only between these two calls, which keeps setup and the event
        // tally below out of it.
        host_.measureLibraryCpu(true);
        host_.runFor(durationMs);
        host_.measureLibraryCpu(false);
        m.cpu = cpuSeconds() - cpuStart;
        m.seconds = (host_.nowMs() - startMs) / 1000.0;
        m.libraryCpu = double(host_.libraryCpuNs() - libraryBefore) / 1e9;
        m.lateTimers = host_.lateTimers() - lateBefore;
        m.wakeUpsPerSecond = double(host_.wakeUps() - wakeUpsBefore) / m.seconds;

        // A device's first report only seeds its time; each later report measures the gap from the
        // previous one, so a device that reports once adds no gap.
        std::map<uintptr_t, uint32_t> lastReport;
        std::vector<unsigned> polls(devices_ + 1);
        for (const auto &e : host_.events().events()) {
            // A link event counts as a loss only when it carries at least two words and the second
            // one is 1.
            if (e.kind == ZNCPH_EVENT_LINK && e.words.size() > 1 && e.words[1] == 1)
                ++m.linkLost;
            if (e.kind != ZNCPH_EVENT_PARAMETERS)
                continue;
            ++polls[e.tag];
            auto [it, first] = lastReport.try_emplace(e.tag, e.atMs);
            if (!first) {
                m.longestGapMs = std::max(m.longestGapMs, e.atMs - it->second);
                it->second = e.atMs;
            }
        }
        // Starts at the largest unsigned value so that the first device sets the minimum; main
        // always passes at least one device.
        m.fewest = ~0u;
        for (unsigned i = 1; i <= devices_; ++i) {
            m.polls += polls[i];
            m.fewest = std::min(m.fewest, polls[i]);
        }
        return m;
    }

    // Returns CPU seconds per second of host time while the loop runs for kIdleMs with no devices.
    // For example, 0.001 s over 2000 ms gives 0.0005, printed as 0.500 ms/s.
    double idleCpuPerSecond()
    {
        const double start = cpuSeconds();
        const uint32_t startMs = host_.nowMs();
        host_.runFor(kIdleMs);
        return (cpuSeconds() - start) * 1000.0 / double(host_.nowMs() - startMs);
    }

private:
    testsupport::SwitchHost &host_;
    unsigned devices_;
    uint32_t periodMs_;
    std::vector<uint32_t> ids_;
};

}  // namespace

// Parses the options, starts the simulator with one --id per device, runs the sleeping pass and
// the 10 ms waking pass, and prints a Markdown table of both. It returns 1 only when the simulator
// fails to start or the devices do not all come online.
int main(int argc, char **argv)
{
    unsigned durationS = kDefaultDurationS;
    uint32_t periodMs = kDefaultPeriodMs;
    unsigned devices = kMaxDevices;
    // Reads options as name/value pairs. Unknown names are skipped together with their value, a
    // trailing name with no value is ignored, and atoi turns non-numbers into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--duration") == 0)
            durationS = unsigned(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--period") == 0)
            periodMs = uint32_t(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--devices") == 0)
            devices = std::clamp<unsigned>(unsigned(std::atoi(argv[i + 1])), 1, kMaxDevices);
    }
    // The overwrite flag of 0 keeps a QV_BIN_DIR already in the environment; otherwise this
    // binary's directory is exported before the simulator process is created.
    setenv("QV_BIN_DIR", binDir(argv[0]).c_str(), 0);

    PollingRun run(testsupport::SwitchHost::instance(), devices, periodMs);
    std::vector<std::string> simArgs = {"--quiet"};
    for (uint32_t id : run.ids()) {
        char text[16];
        // Writes eight upper-case hex digits per identifier; the 16-byte buffer holds them plus
        // the terminator.
        std::snprintf(text, sizeof text, "%08X", id);
        simArgs.insert(simArgs.end(), {"--id", text});
    }
    testsupport::ZncpSimProcess sim(simArgs);
    // A simulator that reports no port counts as not started, and its log is printed.
    if (!sim.running() || sim.port() == 0) {
        std::fprintf(stderr, "zncpsim did not start:\n%s\n", sim.log().c_str());
        return 1;
    }
    testsupport::SwitchHost &host = testsupport::SwitchHost::instance();
    host.addTarget(sim.port());

    Measurement results[2];
    for (int locatorLoop = 0; locatorLoop < 2; ++locatorLoop) {
        // Pass 0 lets the host sleep until the next timer or datagram; pass 1 wakes it every step.
        host.wakeEveryStep(locatorLoop != 0);
        if (!run.addAll()) {
            std::fprintf(stderr, "not every device came online\n");
            return 1;
        }
        // With the default 60 s, pass 0 runs for 60000 ms and pass 1 for 15000 ms.
        const uint32_t ms = durationS * 1000 / (locatorLoop ? kComparisonShare : 1);
        results[locatorLoop] = run.measure(ms);
        run.removeAll();
        // Measured after removeAll, so the idle figure covers the host loop with no devices
        // registered.
        results[locatorLoop].idleCpuPerSecond = run.idleCpuPerSecond();
    }
    const Measurement &a = results[0];
    const Measurement &b = results[1];

    std::printf(
        "%u zncpsim devices polled every %u ms through libzncp_switches on a loopback socket, all on "
        "one thread, the qscrt timer wheel stepped once per elapsed 10 ms. Left: the host sleeps until "
        "the next timer or datagram (%.0f s); right: it wakes every 10 ms as the locator's completion "
        "thread does (%.0f s).\n\n",
        devices, periodMs, a.seconds, b.seconds);
    std::printf(
        "| figure | sleeping until due | waking every 10 ms | before | goal |\n|---|---|---|---|---|\n");
    std::printf("| CPU per device poll (this process, user+sys) | %.2f us | %.2f us | %s | <= %.0f us |\n",
                a.usPerPoll(), b.usPerPoll(), kBeforeUsPerPoll, kGoalUsPerPoll);
    std::printf(
        "| of which inside the library (replies, timers, the sends they make) | %.2f us | %.2f us | | |\n",
        a.libraryUsPerPoll(), b.libraryUsPerPoll());
    // Idle CPU is printed in ms per second, hence the factor of 1000.
    std::printf("| host loop alone, no devices (per poll at this rate) | %.3f ms/s (%.2f us) | %.3f ms/s "
                "(%.2f us) | | |\n",
                a.idleCpuPerSecond * 1000, a.idleUsPerPoll(), b.idleCpuPerSecond * 1000, b.idleUsPerPoll());
    std::printf("| device polls answered (fewest per device) | %u (%u) | %u (%u) | | one per %u ms |\n",
                a.polls, a.fewest, b.polls, b.fewest, periodMs);
    // The limit shown is the same threshold that missed() applies.
    std::printf("| longest gap between two reports of one device | %u ms | %u ms | | < %u ms |\n",
                a.longestGapMs, b.longestGapMs, periodMs + periodMs / 2);
    std::printf("| link losses | %u | %u | | 0 |\n", a.linkLost, b.linkLost);
    std::printf("| timers fired more than 20 ms late | %llu | %llu | | |\n", (unsigned long long)a.lateTimers,
                (unsigned long long)b.lateTimers);
    std::printf("| host loop wake-ups | %.1f per s | %.1f per s | | |\n", a.wakeUpsPerSecond,
                b.wakeUpsPerSecond);
    std::printf("\n%ld cores, load average %.2f at the end: CPU figures grow with the machine's load.\n",
                sysconf(_SC_NPROCESSORS_ONLN), loadAverage());
    // A miss in either pass fails the goal, but only the sleeping pass's CPU per poll is compared
    // with kGoalUsPerPoll. The exit code stays 0 either way.
    const bool missed = a.missed(periodMs) || b.missed(periodMs);
    std::printf("\nmissed polls: %s; goal (<= %.0f us per device poll, no missed poll) %s\n",
                missed ? "YES" : "none", kGoalUsPerPoll,
                (!missed && a.usPerPoll() <= kGoalUsPerPoll) ? "met" : "NOT met");
    return 0;
}

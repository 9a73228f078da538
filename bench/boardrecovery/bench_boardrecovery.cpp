// Upload pacing and idle cost of boardrecovery against boardsim: in network namespaces on the
// real port 22222 when run as root, otherwise on loopback with moved ports. Then a shelf of
// boards served at once against one board served alone.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/boardrecovery/child_process.h"
#include "tests/boardrecovery/netns_pair.h"
#include "tests/boardrecovery/shelf_hosts.h"
#include "tests/boardrecovery/temp_dir.h"

using namespace boardrecovery::test;

namespace {

// Also the pacing floor in milliseconds: processor code 1 gives 8192 ms, and code 2 gives 8192 / 8
// = 1024 ms.
constexpr int kUploadBlocks = 8192;  // one 8 MiB NAND part
// The measured-to-floor ratio is only printed beside this goal and never checked, so 8600 ms
// against 8192 ms shows 1.050 and the run still returns 0.
constexpr double kRatioGoal = 1.05;
// idleCpuPercent sleeps this long for each idle measurement, so each of the two idle rows adds at
// least a minute to the run.
constexpr int kIdleSeconds = 60;
constexpr double kIdleGoalPct = 1.0;
constexpr int kShelfProcessor = 2;
// The first size is the one-board baseline that every later row is divided by.
constexpr int kShelfSizes[] = {1, 4, 8};
// Indexed in step with kShelfSizes; entry 0 is never printed, because row 0 prints "baseline"
// instead.
constexpr double kShelfGoal[] = {0, 1.15, 1.3};  // against the first, one board alone
constexpr int kIdleShelf = 8;
constexpr int kShelfRuns =
    3;  // the median of these, so that one load spike of the shared machine does not decide
// lineTimes skips this prefix only when the fifth character is not '.', that is, when the line
// does not open with the year of a stamp.
constexpr size_t kAddressPrefix = 16;  // "address<blanks> " before the stamp with several boards
// measureShelf searches for these through lineTimes, while measureUpload passes the same texts as
// literals to lineTime.
const char *kUploadStart = "--> Закачка данных...";
const char *kPartUploaded = "NAND данные (часть 0) удачно закачаны";

// useNs is true only when running as root and the NetnsPair reports ok; otherwise ns may still be
// set but is not used.
struct Setup {
    std::unique_ptr<NetnsPair> ns;
    bool useNs = false;
    std::string program() const { return useNs ? "network namespaces, port 22222" : "loopback, moved ports"; }
};

// Milliseconds of the day from a "yyyy.mm.dd hh:nn:ss.zzz " stamp.
long long stampMs(const std::string &line)
{
    // The date fields are parsed but dropped, so "12:00:01.250" yields ((12*60+0)*60+1)*1000+250 =
    // 43201250.
    int y, mo, d, h, mi, s, ms;
    if (std::sscanf(line.c_str(), "%d.%d.%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms) != 7)
        return -1;
    return ((h * 60LL + mi) * 60 + s) * 1000 + ms;
}

// Returns the stamp of the first line whose text after the 24-character stamp matches exactly, or
// -1 when there is none.
long long lineTime(const std::string &output, const std::string &text)
{
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 24 && line.substr(24) == text)
            return stampMs(line);
    return -1;
}

// The times of every line with this text, whichever board's it is.
std::vector<long long> lineTimes(const std::string &output, const std::string &text)
{
    std::vector<long long> times;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // A line starting with a stamp has '.' after the four-digit year; otherwise the stamp
        // starts at 16 and the text at 16 + 24 = 40.
        size_t stamp = line.size() > 4 && line[4] == '.' ? 0 : kAddressPrefix;
        if (line.size() > stamp + 24 && line.substr(stamp + 24) == text)
            times.push_back(stampMs(line.substr(stamp)));
    }
    return times;
}

// Skips past the last ')' because the command name may hold spaces; the next token is field 3, so
// i numbers fields as /proc documents them, and 14 and 15 are user and system ticks.
long cpuTicks(pid_t pid)
{
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// Command-line NULs become spaces, and the first /proc entry whose command starts with name and
// contains marker wins; -1 when none matches.
pid_t pidOf(const std::string &name, const std::string &marker)
{
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string cmd = readText(e.path().string() + "/cmdline");
        for (char &c : cmd)
            if (c == '\0')
                c = ' ';
        if (cmd.rfind(name, 0) == 0 && cmd.find(marker) != std::string::npos)
            return pid_t(std::stoi(e.path().filename()));
    }
    return -1;
}

// The CPU the running program (found by a marker of its command line) takes over kIdleSeconds,
// in percent of one core; the program is then aborted.
double idleCpuPercent(ChildProcess &program, const std::string &marker)
{
    // If no process is found, pct stays -1, but the program is still interrupted and reaped below.
    pid_t pid = pidOf(binDir() + "/boardrecovery", marker);
    double pct = -1;
    if (pid >= 0) {
        long before = cpuTicks(pid);
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        long after = cpuTicks(pid);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Ticks become percent of one core over the measured wall time, so that an overlong sleep
        // does not inflate the result: 6 ticks at 100 ticks/s over 60 s give 0.1 %.
        pct = 100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / seconds;
    }
    program.signal(SIGINT);
    program.wait();
    return pct;
}

// startBoard must come before startProgram on loopback, because the program's --board-port comes
// from the port boardsim reports; setup and dir are held by reference and must outlive the Run.
class Run {
public:
    Run(const Setup &setup, const TempDir &dir) : setup_(setup), dir_(dir) {}

    bool startBoard(std::vector<std::string> options)
    {
        std::vector<std::string> argv;
        if (setup_.useNs)
            argv = {"ip", "netns", "exec", setup_.ns->boardNs()};
        argv.insert(argv.end(), {binDir() + "/boardsim", "--quiet", "--listen",
                                 setup_.useNs ? std::string(NetnsPair::kBoardAddress) : "127.0.0.1:0"});
        argv.insert(argv.end(), options.begin(), options.end());
        board_ = std::make_unique<ChildProcess>(argv, dir_.path() + "boardsim.out");
        if (!board_->waitForOutput("listening on"))
            return false;
        std::string out = board_->output();
        port_ = out.substr(out.rfind(':') + 1, out.find('\n') - out.rfind(':') - 1);
        return true;
    }
    ChildProcess &startProgram(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv;
        if (setup_.useNs)
            argv = {"ip", "netns", "exec", setup_.ns->programNs()};
        argv.insert(argv.end(), {binDir() + "/boardrecovery", "--no-gui", "--yes"});
        // In namespaces the board is reached at its fixed address and default port; on loopback
        // both ports are passed explicitly, with local port 0.
        if (setup_.useNs)
            argv.push_back(NetnsPair::kBoardAddress);
        else
            argv.insert(argv.end(), {"127.0.0.1", "--board-port", port_, "--local-port", "0"});
        argv.insert(argv.end(), args.begin(), args.end());
        program_ = std::make_unique<ChildProcess>(argv, dir_.path() + "program.out");
        return *program_;
    }

private:
    const Setup &setup_;
    const TempDir &dir_;
    std::unique_ptr<ChildProcess> board_, program_;
    std::string port_;
};

// Milliseconds from the first block sent to the last acknowledgement of NAND part 0.
long long measureUpload(const Setup &setup, int processor, const std::string &dump)
{
    TempDir dir;
    Run run(setup, dir);
    if (!run.startBoard({"--processor", std::to_string(processor), "--nand-parts", "4"}))
        return -1;
    ChildProcess &program = run.startProgram({dump, "--mode", "restore-nand"});
    // Only part 0 is timed, so the program is interrupted once it is acknowledged, or after 60 s.
    bool done = program.waitForOutput("NAND данные (часть 0) удачно закачаны", std::chrono::seconds(60));
    program.signal(SIGINT);
    program.wait();
    if (!done)
        return -1;
    std::string out = program.output();
    // For example, a start at 43201250 and an end at 43209500 give 8250 ms, a ratio of 8250 / 8192
    // ≈ 1.007 for code 1.
    return lineTime(out, "NAND данные (часть 0) удачно закачаны") - lineTime(out, "--> Закачка данных...");
}

double measureIdle(const Setup &setup)
{
    TempDir dir;
    Run run(setup, dir);
    // With --silent-phase 4 the board stops answering, so once the erase command is sent the
    // program only waits.
    if (!run.startBoard({"--silent-phase", "4"}))
        return -1;
    // The mode name doubles as the marker pidOf looks for in the program's command line.
    std::string marker = "erase-am29";
    ChildProcess &program = run.startProgram({"--mode", marker});
    if (!program.waitForOutput("--> Команда на стирание флеш AM29..."))
        return -1;
    return idleCpuPercent(program, marker);
}

// A shelf of boards each restoring part 0 of a NAND dump at once: milliseconds from the first
// block any board sent to the last acknowledgement any board received.
long long measureShelf(int boards, const std::string &dump)
{
    TempDir dir;
    ShelfHosts shelf(boards);
    for (int b = 0; b < boards; ++b)
        if (!shelf.startBoard(b, {"--quiet", "--processor", std::to_string(kShelfProcessor)},
                              dir.path() + "boardsim" + std::to_string(b) + ".out"))
            return -1;
    // A single program receives every board address and serves the whole shelf at once.
    std::vector<std::string> args = {"--yes", "--mode", "restore-nand", dump};
    for (const std::string &address : shelf.addresses())
        args.push_back(address);
    ChildProcess program(shelf.program(args), dir.path() + "program.out");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Counts acknowledgement lines from any board every 20 ms, up to 120 s.
    while (lineTimes(program.output(), kPartUploaded).size() < size_t(boards) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    program.signal(SIGINT);
    program.wait();
    std::string out = program.output();
    std::vector<long long> starts = lineTimes(out, kUploadStart), ends = lineTimes(out, kPartUploaded);
    // Fewer acknowledgements than boards, or no upload start at all, makes the run fail.
    if (ends.size() != size_t(boards) || starts.empty())
        return -1;
    // Starts at 1000 and 1010 with ends at 2100 and 2300 give 2300 − 1000 = 1300 ms.
    return *std::max_element(ends.begin(), ends.end()) - *std::min_element(starts.begin(), starts.end());
}

// CPU of the program while every board of a shelf is silent in a long phase wait.
double measureShelfIdle(int boards)
{
    TempDir dir;
    ShelfHosts shelf(boards);
    for (int b = 0; b < boards; ++b)
        if (!shelf.startBoard(b, {"--quiet", "--silent-phase", "4"},
                              dir.path() + "boardsim" + std::to_string(b)))
            return -1;
    std::vector<std::string> args = {"--yes", "--mode", "erase-am29"};
    for (const std::string &address : shelf.addresses())
        args.push_back(address);
    ChildProcess program(shelf.program(args), dir.path() + "program.out");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lineTimes(program.output(), "--> Команда на стирание флеш AM29...").size() < size_t(boards) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // CPU is measured even if the 60 s wait ran out before every board reached the erase command.
    return idleCpuPercent(program, "erase-am29");
}

}  // namespace

int main()
{
    Setup setup;
    // Namespaces need root; if NetnsPair is not ok, the bench falls back to loopback with moved
    // ports.
    if (geteuid() == 0) {
        setup.ns = std::make_unique<NetnsPair>();
        setup.useNs = setup.ns->ok();
    }
    TempDir files;
    // 32u << 20 bytes is 32 MiB, four 8 MiB parts to match --nand-parts 4, of which only part 0 is
    // uploaded.
    std::string dump = files.file("nand.bin", 32u << 20);
    files.file("nand.bad", 4 * 1024);  // a whole dump has its masks; restore refuses one without

    std::string load = readText("/proc/loadavg");
    std::printf("boardrecovery against boardsim (%s); release build expected; load average at start: %s\n\n",
                setup.program().c_str(), load.substr(0, load.find(' ')).c_str());
    std::printf("| 8 MiB restore upload | measured | pacing floor | ratio | goal |\n|---|---|---|---|---|\n");
    for (int processor : {1, 2}) {
        // Code 1 paces 1 ms per block and code 2 paces 1 ms per 8 blocks, which gives 8192 ms and
        // 1024 ms.
        long long floorMs = processor == 1 ? kUploadBlocks : kUploadBlocks / 8;
        long long ms = measureUpload(setup, processor, dump);
        if (ms <= 0)
            std::printf("| processor code %d | failed | %lld ms | - | <= %.2f |\n", processor, floorMs,
                        kRatioGoal);
        else
            std::printf("| processor code %d (%s) | %lld ms | %lld ms | %.3f | <= %.2f |\n", processor,
                        processor == 1 ? "1 ms per block" : "1 ms per 8 blocks", ms, floorMs,
                        double(ms) / double(floorMs), kRatioGoal);
        std::fflush(stdout);
    }
    double pct = measureIdle(setup);
    std::printf("\n| silent phase wait | CPU of boardrecovery over %d s | goal |\n|---|---|---|\n",
                kIdleSeconds);
    if (pct < 0)
        std::printf("| erase AM29, board silent | failed | < %.0f %% of one core |\n", kIdleGoalPct);
    else
        std::printf("| erase AM29, board silent | %.3f %% of one core | < %.0f %% of one core |\n", pct,
                    kIdleGoalPct);

    std::printf(
        "\nSeveral boards at once (%s): each restores an 8 MiB NAND part at processor code %d; from the\n"
        "first block of any board to the last acknowledgement of any board; median of %d runs\n\n",
        ShelfHosts(0).where().c_str(), kShelfProcessor, kShelfRuns);
    std::printf("| boards | measured | one board alone | ratio | goal |\n|---|---|---|---|---|\n");
    // Taken from row 0; if the baseline fails, every later row prints "failed" as well.
    long long alone = -1;
    for (size_t i = 0; i < std::size(kShelfSizes); ++i) {
        int boards = kShelfSizes[i];
        std::vector<long long> runs;
        for (int run = 0; run < kShelfRuns; ++run)
            runs.push_back(measureShelf(boards, dump));
        std::sort(runs.begin(), runs.end());
        // A run that failed fails the row: the median must not hide it.
        long long ms = runs.front() <= 0 ? -1 : runs[runs.size() / 2];
        if (i == 0)
            alone = ms;
        char goal[32] = "baseline";
        if (i > 0)
            std::snprintf(goal, sizeof goal, "<= %.2f", kShelfGoal[i]);
        if (ms <= 0 || alone <= 0)
            std::printf("| %d | failed | %lld ms | - | %s |\n", boards, alone, goal);
        else
            std::printf("| %d | %lld ms | %lld ms | %.3f | %s |\n", boards, ms, alone,
                        double(ms) / double(alone), goal);
        std::fflush(stdout);
    }
    pct = measureShelfIdle(kIdleShelf);
    std::printf("\n| silent phase wait | CPU of boardrecovery over %d s | goal |\n|---|---|---|\n",
                kIdleSeconds);
    if (pct < 0)
        std::printf("| erase AM29, %d boards silent | failed | < %.0f %% of one core |\n", kIdleShelf,
                    kIdleGoalPct);
    else
        std::printf("| erase AM29, %d boards silent | %.3f %% of one core | < %.0f %% of one core |\n",
                    kIdleShelf, pct, kIdleGoalPct);
    // Returns 0 whatever the figures are; the goals are only reported.
    return 0;
}

// The board console's NAND dump under failing system calls and kills: boardrecovery --no-gui
// against boardsim on loopback, with a preloaded library that fails one call on the dump
// directory per run (an open, a write, an fsync, a rename, an unlink or a close), then kills at
// random moments. After every run: no crash; a failed call never ends in success; no dump under
// its final name unless it is the board's flash and masks byte for byte. The failed-call runs go
// a few at a time, each against a boardsim of its worker's own and into a directory of its own.
//
// QV_FAULTS_PROGRAM runs another boardrecovery instead (to measure an earlier version).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "boardrecovery/dump_file.h"
#include "tests/boardrecovery/boardsim_port.h"
#include "tests/boardrecovery/child_process.h"
#include "tests/boardrecovery/temp_dir.h"
#include "tests/faults/concurrent_runs.h"

namespace boardrecovery::test {
namespace {

constexpr size_t kFlashBytes = 32u << 20;
constexpr size_t kMaskBytes = 4 * 1024;
constexpr int kSamplesPerKind = 7;  // calls failed per kind: the first ones, the middle, the last
constexpr int kKills = 6;
constexpr unsigned kKillSeed = 20261213;
constexpr size_t kWorkers = 6;  // dump runs at a time, each with its own boardsim
const char *const kKinds[] = {"openat", "write", "fsync", "rename", "unlink", "close"};

// Polls until done() holds; false when it did not within the bound.
template <typename Done>
bool waitUntilTrue(Done done, std::chrono::seconds bound = std::chrono::seconds(240))
{
    auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string program()
{
    const char *other = std::getenv("QV_FAULTS_PROGRAM");
    return other && *other ? other : binDir() + "/boardrecovery";
}

struct DumpRun {
    int exit = -1;
    std::string output, errors;
    std::map<std::string, long> calls;  // per kind, on the dump directory
    bool faultHit = false;
};

class BoardDumpFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        flash_ = dir_.file("board-nand.bin", kFlashBytes, 7);
        std::vector<uint8_t> masks(kMaskBytes);
        for (size_t i = 0; i < masks.size(); ++i)
            masks[i] = uint8_t(i % 253 + i / 1024);
        dir_.write("board-nand.bad", masks);
        flashBytes_ = TempDir::read(flash_);
        masks_ = masks;
        ASSERT_NO_FATAL_FAILURE(startBoard());
    }

    // One more boardsim on the same flash; its port joins ports_.
    void startBoard()
    {
        std::string out = dir_.path() + "boardsim" + std::to_string(boards_.size()) + ".out";
        boards_.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{binDir() + "/boardsim", "--listen", "127.0.0.1:0", "--quiet",
                                     "--nand-file", flash_},
            out));
        ChildProcess &board = *boards_.back();
        ASSERT_TRUE(board.waitForOutput("listening on"));
        ports_.push_back(boardsimPort(board.output()));
    }

    // A new, empty dump directory (no trailing slash: the shim's prefix).
    std::string newDumpDir()
    {
        std::string d = dir_.path() + "dumps" + std::to_string(++runs_);
        std::filesystem::create_directories(d);
        return d;
    }

    // The shim's settings go to the child through env(1), never into this process's own
    // environment, which runs started on other threads read at the same time.
    std::unique_ptr<ChildProcess> startDump(const std::string &dumps, const std::string &kind, long nth,
                                            const std::string &port)
    {
        const char *asanOptions = std::getenv("ASAN_OPTIONS");
        std::string asan = asanOptions ? asanOptions : "";
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{
                "env", std::string("LD_PRELOAD=") + QV_FAIL_SHIM, "QV_FAIL_PATH=" + dumps,
                "QV_FAIL_CALL=" + kind, "QV_FAIL_NTH=" + std::to_string(nth),
                kind == "write" ? "QV_FAIL_ERRNO=28" : "QV_FAIL_ERRNO=5",  // ENOSPC, else EIO
                "QV_FAIL_REPORT=" + dumps + ".report", "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0",
                program(), "--no-gui", "127.0.0.1", "--board-port", port, "--local-port", "0", "--mode",
                "dump-nand", "--dump-dir", dumps},
            dumps + ".out");
    }

    DumpRun dump(const std::string &dumps, const std::string &kind, long nth, const std::string &port)
    {
        auto child = startDump(dumps, kind, nth, port);
        DumpRun run;
        run.exit = child->wait();
        run.output = child->output();
        run.errors = child->errors();
        std::istringstream report(readText(dumps + ".report"));
        std::string word;
        while (report >> word) {
            if (word == "failed") {
                run.faultHit = true;
                std::getline(report, word);
            } else {
                report >> run.calls[word];
            }
        }
        return run;
    }

    // What a run may never leave behind, whatever failed under it.
    std::vector<std::string> violations(const std::string &dumps, const DumpRun *run)
    {
        std::vector<std::string> found;
        if (run) {
            if (run->exit < 0 || run->exit >= 128)
                found.push_back("ended by signal or hung: " + std::to_string(run->exit));
            if (run->errors.find("Sanitizer") != std::string::npos ||
                run->errors.find("runtime error") != std::string::npos)
                found.push_back("sanitizer report");
            if (run->faultHit && run->exit == 0)
                found.push_back("a failed call ended in success");
        }
        bool whole = false;
        for (const auto &entry : std::filesystem::directory_iterator(dumps)) {
            std::string path = entry.path().string();
            if (entry.path().extension() != ".bin" || namedIncomplete(path))
                continue;
            if (TempDir::read(path) == flashBytes_ && TempDir::read(badBlockPath(path)) == masks_)
                whole = true;
            else
                found.push_back("whole-looking dump that is not whole: " + entry.path().filename().string());
        }
        if (run && run->exit == 0 && !whole)
            found.push_back("success without a whole dump");
        return found;
    }

    TempDir dir_;
    std::string flash_;
    std::vector<uint8_t> flashBytes_, masks_;
    std::vector<std::unique_ptr<ChildProcess>> boards_;
    std::vector<std::string> ports_;  // one per boardsim; the first serves the runs made one at a time
    int runs_ = 0;
};

// The calls to fail for one kind: all when few, else the first ones, the middle and the last.
std::vector<long> samples(long calls)
{
    std::set<long> picked;
    for (long n = 1; n <= calls && n <= kSamplesPerKind - 3; ++n)
        picked.insert(n);
    for (long n : {calls / 2, calls - 1, calls})
        if (n >= 1)
            picked.insert(n);
    return {picked.begin(), picked.end()};
}

TEST_F(BoardDumpFaults, FailedCallsNeverLeaveAWholeLookingDumpOrASilentSuccess)
{
    std::string clean = newDumpDir();
    DumpRun baseline = dump(clean, "none", 0, ports_[0]);
    ASSERT_EQ(baseline.exit, 0) << baseline.output << baseline.errors;
    ASSERT_TRUE(violations(clean, &baseline).empty());
    // The preloaded library saw the dump's files (or the sweep below would try nothing).
    ASSERT_GT(baseline.calls["openat"], 0);
    ASSERT_GT(baseline.calls["write"], 0);
    struct Fault {
        const char *kind;
        long nth;
        std::string dumps;
    };
    std::vector<Fault> faults;
    for (const char *kind : kKinds)
        for (long nth : samples(baseline.calls[kind]))
            faults.push_back({kind, nth, newDumpDir()});
    while (ports_.size() < kWorkers)
        ASSERT_NO_FATAL_FAILURE(startBoard());
    faulttest::ConcurrentRuns<DumpRun> runs(faults.size(), kWorkers, [&](size_t index, size_t worker) {
        return dump(faults[index].dumps, faults[index].kind, faults[index].nth, ports_[worker]);
    });
    // The results in the order of the runs, as if each had run after the one before.
    size_t taken = 0;
    int tried = 0, violated = 0;
    std::string table;
    for (const char *kind : kKinds) {
        int kindTried = 0, kindViolated = 0;
        for (long nth : samples(baseline.calls[kind])) {
            const std::string &dumps = faults[taken].dumps;
            DumpRun run = runs.take(taken++);
            ++kindTried;
            std::vector<std::string> problems = violations(dumps, &run);
            if (!problems.empty()) {
                ++kindViolated;
                for (const std::string &problem : problems)
                    ADD_FAILURE() << kind << " #" << nth << ": " << problem << "\n"
                                  << run.output << run.errors;
            }
            EXPECT_TRUE(run.faultHit) << kind << " #" << nth;
        }
        table += std::string(kind) + ": " + std::to_string(baseline.calls[kind]) + " calls, " +
                 std::to_string(kindTried) + " failed in turn, " + std::to_string(kindViolated) +
                 " violations\n";
        tried += kindTried;
        violated += kindViolated;
    }
    std::printf("%sfaults tried %d, violations %d (%s)\n", table.c_str(), tried, violated, program().c_str());
}

// Killed at random moments (the n-th progress line of a seeded draw): what is left under a
// final name is whole, and anything else is under the incomplete names with its marker.
TEST_F(BoardDumpFaults, KillsAtRandomMomentsNeverLeaveAWholeLookingDump)
{
    std::mt19937 draw(kKillSeed);
    // 16 progress lines per part and a line per stored part and mask: 72 over four parts.
    std::uniform_int_distribution<int> moment(1, 72);
    int violated = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        std::string dumps = newDumpDir();
        auto child = startDump(dumps, "none", 0, ports_[0]);
        int lines = moment(draw);
        auto progressLines = [&] {
            std::string out = child->output();
            int n = 0;
            for (const char *text : {"Получено ", "удачно записан"})
                for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
                    ++n;
            return n;
        };
        ASSERT_TRUE(waitUntilTrue([&] {
            return progressLines() >= lines ||
                   child->output().find("=== Операция завершена") != std::string::npos;
        })) << child->output();
        child->signal(SIGKILL);
        child->wait();
        std::vector<std::string> problems = violations(dumps, nullptr);
        bool leftovers = false, marker = false;
        for (const auto &entry : std::filesystem::directory_iterator(dumps)) {
            leftovers = leftovers || namedIncomplete(entry.path().string());
            marker = marker || entry.path().extension() == ".missing";
        }
        if (leftovers && !marker)
            problems.push_back("incomplete files without their marker");
        violated += problems.empty() ? 0 : 1;
        for (const std::string &problem : problems)
            ADD_FAILURE() << "kill after " << lines << " lines: " << problem;
    }
    std::printf("kills %d, violations %d (%s)\n", kKills, violated, program().c_str());
}

}  // namespace
}  // namespace boardrecovery::test

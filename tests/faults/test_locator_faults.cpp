// The locator's console with its system calls failed in turn by strace, and killed at random
// moments. After every run: a failure that touched the user's files is never an exit 0; the
// configuration is the old bytes or a complete new file that the same password opens; a wrong
// password is never accepted; no signal, no sanitizer report. The sweep's runs go a few at a
// time, each in a work directory of its own.
#include "lanlocator/credentials/credential_store.h"
#include "tests/faults/concurrent_runs.h"
#include "tests/faults/locator_fault_run.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using faulttest::Injection;
using faulttest::ProgramRun;
using faulttest::RunSpec;

const std::string kPassword = "right-secret";
const std::string kWrongPassword = "Wrong9";
constexpr size_t kCallsPerSyscall = 5;  // `when` values tried per system call and target
constexpr int kKills = 20;
constexpr unsigned kKillSeed = 23;
constexpr size_t kWorkers = 4;  // sweep runs at a time

// The error each system call is failed with: what a full or failing disk gives.
std::string errorFor(const std::string &syscall)
{
    if (syscall == "openat")
        return "EACCES";
    if (syscall == "write")
        return "ENOSPC";
    return "EIO";
}

std::string sealedDevices(const std::string &password, bool autolog)
{
    credentials::CCredentialStore maker;
    maker.setCredentials("admin", password);
    const std::string yes = autolog ? "yes" : "no";
    return "\n[device-0]\nname = Alpha\nfactory_number = 301\nautolog = " + yes +
           "\nkey = " + maker.sealDeviceKey("AAAAAAAAAAAAAAAAAAAAAA") +
           "\n\n[device-1]\nname = Demo\nfactory_number = 100\ntimeout = 1\nautolog = " + yes +
           "\nkey = " + maker.sealDeviceKey("BBBBBBBBBBBBBBBBBBBBBB") + "\n";
}

std::string generalSection(const std::string &password)
{
    credentials::CCredentialStore maker;
    maker.setCredentials("admin", password);
    return "[general]\nuser = admin\nchecksum = " + maker.computeChecksum() + "\n";
}

// What a run starts from and what it must keep.
struct Target {
    std::string name;
    std::string file;               // the configuration before the run
    std::string password;           // the one the run logs in with
    bool passwordOpens = true;      // false: the run must be refused
    std::vector<std::string> keys;  // the device keys the file must keep; empty: any
    std::string duration = "0.3";
    std::vector<std::string> syscalls;  // failed in turn
};

std::vector<Target> targets()
{
    const std::vector<std::string> keys = {"AAAAAAAAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBBBBBBBB"};
    return {
        {"first login",
         "[device-0]\nname = Alpha\nfactory_number = 301\n[device-1]\nname = Beta\n",
         kPassword,
         true,
         {},
         "0.3",
         {"openat", "read", "write", "fsync", "rename", "close"}},
        {"rewrite",
         generalSection(kPassword) + sealedDevices(kPassword, false),
         kPassword,
         true,
         keys,
         "0.3",
         {"openat", "read", "write", "fsync", "rename", "close"}},
        {"autolog run",
         generalSection(kPassword) + sealedDevices(kPassword, true),
         kPassword,
         true,
         keys,
         "2",
         {"openat", "write", "close"}},
        {"wrong password",
         generalSection(kPassword) + sealedDevices(kPassword, false),
         kWrongPassword,
         false,
         keys,
         "0.3",
         {"openat", "read", "close"}},
    };
}

// Why `text` is no complete configuration that `password` opens with `devices` devices; "" when it is.
std::string configurationProblem(const std::string &text, const std::string &password, size_t devices,
                                 const std::vector<std::string> &keys)
{
    credentials::CCredentialStore store;
    store.parse(text);
    if (store.state() != credentials::CCredentialStore::kChecksumPresent)
        return "no checksum";
    if (!store.verify(store.user(), password))
        return "the password does not open it";
    std::vector<std::string> found;
    std::stringstream in(text);
    size_t sections = 0;
    for (std::string line; std::getline(in, line);) {
        sections += line.starts_with("[device-");
        if (line.starts_with("key = ")) {
            const std::optional<std::string> key = store.unsealDeviceKey(line.substr(6));
            if (!key)
                return "a device key does not open";
            found.push_back(*key);
        }
    }
    if (sections != devices || found.size() != devices)
        return "the file holds " + std::to_string(sections) + " devices, not " + std::to_string(devices);
    if (!keys.empty() && found != keys)
        return "device keys changed";
    return {};
}

size_t deviceCount(const std::string &text)
{
    size_t n = 0;
    for (size_t at = text.find("[device-"); at != std::string::npos; at = text.find("[device-", at + 1))
        ++n;
    return n;
}

class LocatorFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (faulttest::stracePath().empty())
            GTEST_SKIP() << "strace is not installed (scripts/install-deps installs it)";
    }

    std::string work() const { return dir_.file("W"); }
    // The work directory of the sweep's run `run`; every name has the same length.
    std::string work(size_t run) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "W%04zu", run);
        return dir_.file(name);
    }
    static std::string config(const std::string &workDir)
    {
        return workDir + "/" + credentials::CCredentialStore::kConfigFileName;
    }
    std::string config() const { return config(work()); }

    static void reset(const std::string &file, const std::string &workDir)
    {
        std::filesystem::remove_all(workDir);
        std::filesystem::create_directories(workDir);
        devicetest::writeFile(config(workDir), file);
    }

    static RunSpec planFor(const Target &target, const std::string &workDir)
    {
        RunSpec s;
        s.argv = {devicetest::binDirectory() + "/lanlocator",
                  "--console",
                  "--workdir",
                  workDir,
                  "--broadcast",
                  "127.0.0.1:9",
                  "--duration",
                  target.duration};
        if (const char *other = std::getenv("QV_FAULTS_LANLOCATOR"))
            s.argv[0] = other;  // measures another build against the same checks
        s.environment = {"LANLOCATOR_PASSWORD=" + target.password};
        s.bound = 120s;
        return s;
    }

    // The rules every run in `workDir` keeps; one text per rule broken.
    static std::vector<std::string> check(const Target &target, const std::string &workDir,
                                          const std::string &before, const ProgramRun &run,
                                          bool killed = false)
    {
        std::vector<std::string> broken;
        if (run.exitCode == -1)
            broken.push_back("the run had to be killed");
        else if (run.exitCode >= 128 && !killed)
            broken.push_back("ended by signal " + std::to_string(run.exitCode - 128));
        if (faulttest::sanitizerReported(run.output))
            broken.push_back("sanitizer report");
        bool userFileFailed = false;
        for (const std::string &line : faulttest::injectedLines(run.trace))
            userFileFailed =
                userFileFailed || line.find(workDir + "/") != std::string::npos ||
                (line.find("fsync(") != std::string::npos && line.find(workDir + ">") != std::string::npos);
        if (userFileFailed && run.exitCode == 0)
            broken.push_back("a failed call on the user's files ended with exit 0");
        if (!target.passwordOpens && run.exitCode == 0)
            broken.push_back("the wrong password was accepted");
        const std::string now = devicetest::readFile(config(workDir));
        if (now != before) {
            if (!target.passwordOpens)
                broken.push_back("a refused run changed the file");
            const std::string problem =
                configurationProblem(now, kPassword, deviceCount(before), target.keys);
            if (!problem.empty())
                broken.push_back("the file was replaced by one that is not whole: " + problem);
        }
        if (!killed) {
            static const std::regex temporary(R"(lanlocator\.conf\.[A-Za-z0-9]{6})");
            for (const auto &entry : std::filesystem::directory_iterator(workDir))
                if (std::regex_match(entry.path().filename().string(), temporary))
                    broken.push_back("a temporary file was left: " + entry.path().filename().string());
        }
        return broken;
    }

    devicetest::TempDir dir_;
};

// Every target, every system call that reaches the user's files failed in turn.
TEST_F(LocatorFaults, FailedSystemCallsNeverLoseOrMisreportTheUsersFiles)
{
    const std::vector<Target> all = targets();
    // One traced run without faults per target tells which calls reach the user's files.
    faulttest::ConcurrentRuns<ProgramRun> clean(all.size(), kWorkers, [&](size_t index, size_t) {
        reset(all[index].file, work(index));
        RunSpec baseline = planFor(all[index], work(index));
        baseline.traced = all[index].syscalls;
        return faulttest::runProgram(baseline);
    });
    std::vector<ProgramRun> baselines;
    for (size_t index = 0; index < all.size(); ++index)
        baselines.push_back(clean.take(index));
    struct Fault {
        const Target *target;
        Injection injection;
        std::string workDir;
    };
    std::vector<Fault> faults;
    for (size_t index = 0; index < all.size(); ++index)
        for (const std::string &syscall : all[index].syscalls)
            for (int when :
                 faulttest::spread(faulttest::callsOnFilesUnder(baselines[index].trace, syscall, work(index)),
                                   kCallsPerSyscall))
                faults.push_back(
                    {&all[index], {syscall, errorFor(syscall), when, {}}, work(all.size() + faults.size())});
    faulttest::ConcurrentRuns<ProgramRun> runs(faults.size(), kWorkers, [&](size_t index, size_t) {
        const Fault &fault = faults[index];
        reset(fault.target->file, fault.workDir);
        RunSpec faulty = planFor(*fault.target, fault.workDir);
        faulty.injection = &fault.injection;
        return faulttest::runProgram(faulty);
    });

    // The results in the order of the runs, as if each had run after the one before.
    size_t taken = 0;
    size_t tried = 0;
    size_t reached = 0;
    std::vector<std::string> violations;
    for (size_t index = 0; index < all.size(); ++index) {
        const Target &target = all[index];
        size_t targetTried = 0;
        const ProgramRun &baseline = baselines[index];
        for (const std::string &rule : check(target, work(index), target.file, baseline))
            violations.push_back(target.name + ", no fault: " + rule + "\n" + baseline.output);
        if (target.passwordOpens) {
            EXPECT_EQ(baseline.exitCode, 0) << target.name << '\n' << baseline.output;
        }
        for (const std::string &syscall : target.syscalls) {
            const std::vector<int> calls = faulttest::callsOnFilesUnder(baseline.trace, syscall, work(index));
            EXPECT_FALSE(calls.empty()) << target.name << ": no " << syscall << " on the files";
            for (size_t sampled = faulttest::spread(calls, kCallsPerSyscall).size(); sampled > 0; --sampled) {
                const Fault &fault = faults[taken];
                const ProgramRun run = runs.take(taken++);
                ++tried;
                ++targetTried;
                for (const std::string &line : faulttest::injectedLines(run.trace))
                    if (line.find(fault.workDir) != std::string::npos) {
                        ++reached;
                        break;
                    }
                for (const std::string &rule : check(target, fault.workDir, target.file, run))
                    violations.push_back(target.name + ", " + syscall + " #" +
                                         std::to_string(fault.injection.when) + " " + fault.injection.error +
                                         ": " + rule + "\n" + run.output);
            }
        }
        std::cout << "[ faults ] " << target.name << ": " << targetTried << " faults tried\n";
    }
    std::cout << "[ faults ] " << tried << " faults tried, " << reached << " on the user's files, "
              << violations.size() << " violations\n";
    RecordProperty("faults_tried", int(tried));
    RecordProperty("violations", int(violations.size()));
    for (const std::string &violation : violations)
        ADD_FAILURE() << violation;
}

// The configuration is there but any step of reading it fails (the lock's check, the login's,
// the device list's): the start ends naming the file and the reason, and a wrong password never
// becomes a first login.
TEST_F(LocatorFaults, AFileThatFailsToReadIsNeverTakenForNoPassword)
{
    const struct {
        const char *syscall;
        const char *error;
        const char *reason;
        int whenLast;
    } cases[] = {{"openat", "EACCES", "Permission denied", 3}, {"read", "EIO", "Input/output error", 6}};
    for (const Target &target : {targets()[3], targets()[1]}) {
        for (const auto &c : cases) {
            for (int when = 1; when <= c.whenLast; ++when) {
                reset(target.file, work());
                const Injection injection{c.syscall, c.error, when, {config()}};
                RunSpec faulty = planFor(target, work());
                faulty.injection = &injection;
                const ProgramRun run = faulttest::runProgram(faulty);
                const std::string what = target.name + ", " + c.syscall + " #" + std::to_string(when);
                const bool failed = !faulttest::injectedLines(run.trace).empty();
                EXPECT_EQ(run.exitCode, failed || !target.passwordOpens ? 1 : 0) << what << '\n'
                                                                                 << run.output;
                if (failed) {
                    EXPECT_NE(run.output.find(config() + " cannot be read: " + c.reason), std::string::npos)
                        << what << '\n'
                        << run.output;
                }
                if (failed || !target.passwordOpens) {
                    EXPECT_EQ(devicetest::readFile(config()), target.file) << what;
                }
                EXPECT_TRUE(devicetest::backupsIn(work()).empty()) << what;
            }
        }
    }
}

// The new name is on the disk once the directory is synced after the rename.
TEST_F(LocatorFaults, TheRenameIsFollowedByASyncOfTheDirectory)
{
    const Target target = targets()[1];
    reset(target.file, work());
    RunSpec traced = planFor(target, work());
    traced.traced = {"rename", "fsync"};
    const ProgramRun run = faulttest::runProgram(traced);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::stringstream in(run.trace);
    size_t renames = 0;
    size_t synced = 0;
    bool pending = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("rename(") != std::string::npos && line.find(config() + "\")") != std::string::npos) {
            EXPECT_FALSE(pending) << "two renames without a sync between them";
            ++renames;
            pending = true;
        } else if (pending && line.find("fsync(") != std::string::npos &&
                   line.find("<" + work() + ">") != std::string::npos) {
            ++synced;
            pending = false;
        }
    }
    EXPECT_GE(renames, 2u) << "one write at the start, one at the end\n" << run.trace;
    EXPECT_EQ(synced, renames) << run.trace;
}

// Kills at random moments of a run that rewrites the file: what is left is the old file or a
// complete new one, and the next start removes any temporary the kill left.
TEST_F(LocatorFaults, KillsAtRandomMomentsLeaveAWholeFile)
{
    const Target target = targets()[1];
    reset(target.file, work());
    std::mt19937 random(kKillSeed);
    std::uniform_int_distribution<int> moment(0, 600);  // ms: start-up, the first write, the run
    std::vector<std::string> violations;
    for (int kill = 0; kill < kKills; ++kill) {
        const std::string before = devicetest::readFile(config());
        RunSpec s = planFor(target, work());
        devicetest::ChildProcess child(s.argv, s.environment);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));  // the moment itself
        child.signal(SIGKILL);
        ProgramRun run;
        run.exitCode = child.wait(30s);
        run.output = child.output();
        for (const std::string &rule : check(target, work(), before, run, true))
            violations.push_back("kill " + std::to_string(kill) + ": " + rule + "\n" + run.output);
    }
    const ProgramRun after = faulttest::runProgram(planFor(target, work()));
    EXPECT_EQ(after.exitCode, 0) << after.output;
    for (const std::string &rule : check(target, work(), devicetest::readFile(config()), after))
        violations.push_back("the start after the kills: " + rule);
    EXPECT_EQ(configurationProblem(devicetest::readFile(config()), kPassword, 2, target.keys), "");
    std::cout << "[ faults ] " << kKills << " kills, " << violations.size() << " violations\n";
    for (const std::string &violation : violations)
        ADD_FAILURE() << violation;
}

}  // namespace

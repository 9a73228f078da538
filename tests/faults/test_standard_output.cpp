// Standard output that cannot be written (a full device, a pipe nobody reads) is a failure of
// both programs: a non-zero exit and one line on standard error, as coreutils give.
#include "lanlocator/credentials/credential_store.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

namespace {

// The child's standard output goes to /dev/full, where every write fails with ENOSPC, or to a pipe
// that has no reader, where a write fails with EPIPE or raises SIGPIPE.
enum class Sink { kFullDevice, kClosedPipe };

struct Ended {
    // Stays -1 when the pipe or the fork fails, or when waitpid does not return the child.
    int exitCode = -1;  // 128 + signal when a signal ended it
    std::string errorOutput;
};

// Runs `argv` with its standard output on `sink` and SIGPIPE ignored or not.
Ended runWithOutputOn(const std::vector<std::string> &argv, Sink sink, bool ignorePipeSignal,
                      const std::string &errorPath)
{
    // Both ends start at -1, so the closes below are skipped for the full device.
    int pipeEnds[2] = {-1, -1};
    if (sink == Sink::kClosedPipe && ::pipe(pipeEnds) != 0)
        return {};
    // The read end is closed before fork, so neither process ever holds it and the pipe has no
    // reader from the start.
    if (pipeEnds[0] >= 0)
        ::close(pipeEnds[0]);  // nobody reads
    const pid_t pid = ::fork();
    // The child leaves only through exec or _exit, so no atexit handler or buffered output
    // inherited from the test runs a second time.
    if (pid == 0) {
        const int out = sink == Sink::kFullDevice ? ::open("/dev/full", O_WRONLY) : pipeEnds[1];
        // Truncated on every run, because all runs share one error file.
        const int err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Codes 126 and 127 mark a failed redirection or exec, apart from the expected exit code
        // 1.
        if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
            ::_exit(126);
        // Set before execv: an ignored signal stays ignored in the new program, while the default
        // action stays the default.
        std::signal(SIGPIPE, ignorePipeSignal ? SIG_IGN : SIG_DFL);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // The parent drops its copy of the write end, so only the child holds the pipe.
    if (pipeEnds[1] >= 0)
        ::close(pipeEnds[1]);
    Ended ended;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        ended.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ended.errorOutput = devicetest::readFile(errorPath);
    return ended;
}

// Counts lines containing part, each line at most once; e.g. "a write error\nok\nwrite error" with
// "write error" gives 2, the last line counting without a newline.
size_t linesWith(const std::string &text, const std::string &part)
{
    size_t n = 0;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += line.find(part) != std::string::npos;
    return n;
}

TEST(StandardOutput, AnOutputThatCannotBeWrittenFailsTheRunWithOneLine)
{
    devicetest::TempDir dir;
    const std::string work = dir.file("W");
    std::filesystem::create_directories(work);
    // The demo device changes state within the run, so the console has lines to print.
    devicetest::writeFile(work + "/" + credentials::CCredentialStore::kConfigFileName,
                          "[device-0]\nname = Demo\nfactory_number = 100\ntimeout = 1\n");
    const std::string bin = devicetest::binDirectory();
    const std::vector<std::string> console = {bin + "/lanlocator", "--console",   "--workdir",  work,
                                              "--broadcast",       "127.0.0.1:9", "--duration", "2"};
    // The same console run with --json added.
    std::vector<std::string> json = console;
    json.push_back("--json");
    const struct {
        const char *what;
        std::vector<std::string> argv;
        const char *program;
    } programs[] = {
        {"lanlocator --console", console, "lanlocator"},
        {"lanlocator --console --json", json, "lanlocator"},
        {"lanlocator --version", {bin + "/lanlocator", "--version"}, "lanlocator"},
        {"boardrecovery --no-gui --help", {bin + "/boardrecovery", "--no-gui", "--help"}, "boardrecovery"},
        {"boardrecovery --version", {bin + "/boardrecovery", "--version"}, "boardrecovery"},
    };
    const struct {
        const char *what;
        Sink sink;
        const char *reason;
    } sinks[] = {{"a full device", Sink::kFullDevice, "No space left on device"},
                 {"a pipe nobody reads", Sink::kClosedPipe, "Broken pipe"}};
    ::setenv("LANLOCATOR_PASSWORD", "secret", 1);
    // Each program runs on both sinks with SIGPIPE ignored, then once on the closed pipe with
    // SIGPIPE at its default.
    for (const auto &p : programs) {
        for (const auto &s : sinks) {
            const std::string what = std::string(p.what) + " on " + s.what;
            const Ended ended = runWithOutputOn(p.argv, s.sink, true, dir.file("stderr"));
            EXPECT_EQ(ended.exitCode, 1) << what << '\n' << ended.errorOutput;
            // Any line with the phrase counts here, so a second report of the same failure fails
            // the test before the exact wording is checked.
            EXPECT_EQ(linesWith(ended.errorOutput, "write error"), 1u) << what << '\n' << ended.errorOutput;
            EXPECT_EQ(linesWith(ended.errorOutput, std::string(p.program) + ": write error: " + s.reason), 1u)
                << what << '\n'
                << ended.errorOutput;
        }
        // Without SIGPIPE ignored, the signal ends a writer to a closed pipe, as it ends coreutils.
        const Ended signalled = runWithOutputOn(p.argv, Sink::kClosedPipe, false, dir.file("stderr"));
        EXPECT_EQ(signalled.exitCode, 128 + SIGPIPE) << p.what << '\n' << signalled.errorOutput;
    }
    ::unsetenv("LANLOCATOR_PASSWORD");
}

}  // namespace

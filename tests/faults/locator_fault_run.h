#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace faulttest {

// strace on the PATH, or "" when it is missing.
std::string stracePath();

// One system call failed by strace: the `when`-th call of `syscall` in each thread fails with
// `error`. With paths, only calls on those paths are counted and failed (strace -P).
struct Injection {
    std::string syscall;
    std::string error;
    int when = 0;
    std::vector<std::string> paths;
};

// One run of a program, under strace when an injection (or a trace) is asked for.
struct ProgramRun {
    int exitCode = -1;   // 128 + signal when a signal ended it, -1 when it had to be killed
    std::string output;  // standard output and standard error together
    std::string trace;   // strace's log ("-f -y"), empty without strace
};

struct RunSpec {
    std::vector<std::string> argv;
    std::vector<std::string> environment;  // added to the test's own
    std::vector<std::string> traced;       // syscalls to trace; empty: no strace unless injecting
    const Injection *injection = nullptr;
    std::chrono::milliseconds bound{std::chrono::seconds(120)};
};

ProgramRun runProgram(const RunSpec &plan);

// The trace lines of calls that strace failed on purpose.
std::vector<std::string> injectedLines(const std::string &trace);

// Per thread, the positions (from 1) among that thread's calls of `syscall` of those whose
// arguments name something under `directory`; the union over the threads, sorted. These are
// the `when` values that reach the user's files.
std::vector<int> callsOnFilesUnder(const std::string &trace, const std::string &syscall,
                                   const std::string &directory);

// At most `count` of `values`, spread evenly and keeping the first and the last.
std::vector<int> spread(const std::vector<int> &values, size_t count);

// A sanitizer's report in a program's output.
bool sanitizerReported(const std::string &output);

}  // namespace faulttest

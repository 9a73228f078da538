/*
 * Runs a program, optionally under strace with one system call failed on purpose, and reads
 * strace's log afterwards. runProgram puts the strace command line in front of the program's own
 * argv, waits within the plan's bound and keeps the log written into a scratch directory made for
 * that run. The log helpers then find the lines strace failed and the per-thread positions of
 * calls that touch a directory; spread thins those positions into `when` values.
 */
#include "tests/faults/locator_fault_run.h"

#include "tests/lanlocator_devices/device_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace faulttest {

// Tries each PATH folder in order, and the first executable strace wins; with PATH unset,
// "/usr/bin:/bin" is searched.
std::string stracePath()
{
    const char *path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder + "/strace";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

ProgramRun runProgram(const RunSpec &plan)
{
    std::vector<std::string> argv;
    std::vector<std::string> environment = plan.environment;
    ProgramRun run;
    const devicetest::TempDir scratch;
    const std::string tracePath = scratch.file("trace");
    // Without an injection or traced calls the program runs directly, and the trace stays empty.
    if (plan.injection || !plan.traced.empty()) {
        argv = {stracePath(), "-f", "-qq", "-y", "-o", tracePath};
        // The set drops duplicates and sorts; the injected call joins it so its calls, and the one
        // marked (INJECTED), show in the log.
        std::set<std::string> traced(plan.traced.begin(), plan.traced.end());
        if (plan.injection) {
            traced.insert(plan.injection->syscall);
            argv.push_back("-e");
            argv.push_back("inject=" + plan.injection->syscall + ":error=" + plan.injection->error +
                           ":when=" + std::to_string(plan.injection->when));
            for (const std::string &path : plan.injection->paths) {
                argv.push_back("-P");
                argv.push_back(path);
            }
        }
        std::string list;
        for (const std::string &name : traced)
            list += (list.empty() ? "" : ",") + name;
        // Joined with commas, e.g. {"write", "openat"} gives "trace=openat,write".
        argv.push_back("-e");
        argv.push_back("trace=" + list);
        // LeakSanitizer cannot work under ptrace; every other check stays on.
        environment.emplace_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=0");
    }
    argv.insert(argv.end(), plan.argv.begin(), plan.argv.end());
    devicetest::ChildProcess child(argv, environment);
    run.exitCode = child.wait(plan.bound);
    run.output = child.output();
    // The log is read only if strace created it.
    if (std::filesystem::exists(tracePath))
        run.trace = devicetest::readFile(tracePath);
    return run;
}

std::vector<std::string> injectedLines(const std::string &trace)
{
    std::vector<std::string> lines;
    std::stringstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (line.find("(INJECTED)") != std::string::npos)
            lines.push_back(line);
    return lines;
}

std::vector<int> callsOnFilesUnder(const std::string &trace, const std::string &syscall,
                                   const std::string &directory)
{
    // "TID  name(args" starts a call; "TID  <... name resumed>" only ends one.
    std::map<std::string, int> counts;
    std::set<int> found;
    std::stringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const size_t start = line.find_first_not_of(' ', space);
        if (start == std::string::npos || line.compare(start, syscall.size() + 1, syscall + "(") != 0)
            continue;
        // Counted per thread id (the text before the first space), e.g. a thread whose third write
        // is its first one on the directory adds 3.
        const int position = ++counts[line.substr(0, space)];
        // Matches a path inside the directory, a descriptor that -y shows as <directory>, or the
        // directory itself in quotes.
        if (line.find(directory + "/") != std::string::npos ||
            line.find(directory + ">") != std::string::npos ||
            line.find(directory + "\"") != std::string::npos)
            found.insert(position);
    }
    return {found.begin(), found.end()};
}

std::vector<int> spread(const std::vector<int> &values, size_t count)
{
    // With `count` below 2, or no more values than `count`, the first min(size, count) values are
    // kept.
    if (values.size() <= count || count < 2)
        return std::vector<int>(values.begin(),
                                values.begin() + std::ptrdiff_t(std::min(values.size(), count)));
    std::vector<int> chosen;
    // E.g. 9 values and count 5 pick indices 0, 2, 4, 6, 8; equal neighbours are then dropped, so
    // fewer may remain.
    for (size_t i = 0; i < count; ++i)
        chosen.push_back(values[i * (values.size() - 1) / (count - 1)]);
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

bool sanitizerReported(const std::string &output)
{
    // Looks for the headers of AddressSanitizer and LeakSanitizer reports, and for "runtime
    // error:" lines.
    return output.find("AddressSanitizer") != std::string::npos ||
           output.find("LeakSanitizer") != std::string::npos ||
           output.find("runtime error:") != std::string::npos;
}

}  // namespace faulttest

/*
 * Finds executables along PATH, runs a command line and waits up to kToolBound for it to end,
 * keeping what wait returns along with its output, and builds paths into the source tree from
 * QV_SOURCE_DIR. The three helpers share no state, and each reads the environment afresh on every
 * call.
 */
#include "tests/lanlocator_metrics/tool_runner.h"

#include "tests/lanlocator_devices/device_test_support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

namespace metricstest {

namespace {

constexpr auto kToolBound = std::chrono::seconds(120);

}  // namespace

std::string findProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    // Without PATH the search falls back to /usr/bin, then /bin.
    std::istringstream directories(path ? path : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        std::string candidate = directory + "/" + name;
        // An empty PATH entry, as in "a::b" or a trailing colon, is skipped rather than read as
        // the current directory, and X_OK keeps only files this process may execute.
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

ToolRun runTool(const std::vector<std::string> &argv)
{
    devicetest::ChildProcess process(argv);
    ToolRun run;
    run.exitCode = process.wait(kToolBound);
    run.output = process.output();
    return run;
}

std::string sourceFile(const std::string &relative)
{
    const char *root = std::getenv("QV_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

}  // namespace metricstest

#pragma once
#include <string>
#include <vector>

namespace metricstest {

// The program's path from PATH, or "" when it is not installed.
std::string findProgram(const std::string &name);

struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output and error together
};
ToolRun runTool(const std::vector<std::string> &argv);

// A file of the source tree (QV_SOURCE_DIR).
std::string sourceFile(const std::string &relative);

}  // namespace metricstest

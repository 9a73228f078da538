/*
 * Finds the running program's directory from the /proc/self/exe link, or returns "." when the link
 * cannot be read.
 */
#include "platform/program_dir.h"

#include <climits>
#include <unistd.h>

namespace platform {

std::string programDirectory()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string dir(path, static_cast<size_t>(n));
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For "/tool" the slash is at 0, so "/" is kept.
    dir.resize(slash == 0 ? 1 : slash);
    return dir;
}

}  // namespace platform

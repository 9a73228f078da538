#include "platform/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace platform {

int finishStandardOutput(const char *program, int code)
{
    // std::cout goes through stdout (synchronised with stdio), so stdout's flags tell for both.
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int reason = flushed ? 0 : errno;
    // An earlier failed flush leaves only the error flag, without its reason.
    if (flushed && !std::ferror(stdout) && !std::cout.bad())
        return code;
    if (reason != 0)
        std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(reason));
    else
        std::fprintf(stderr, "%s: write error\n", program);
    return code != 0 ? code : 1;
}

}  // namespace platform

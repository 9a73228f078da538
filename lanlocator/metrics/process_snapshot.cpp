#include "lanlocator/metrics/process_snapshot.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Fields of /proc/self/stat counted from the one after the command name, which may hold
// blanks and parentheses itself: state is 0, start time 19, virtual size 20, resident pages 21.
constexpr int kStartTimeField = 19;
constexpr int kResidentPagesField = 21;

// Unix time the system booted, from the clocks rather than /proc/stat, which a service unit with
// ProcSubset=pid cannot see.
double bootTime()
{
    timespec now{};
    timespec sinceBoot{};
    clock_gettime(CLOCK_REALTIME, &now);
    clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    return double(now.tv_sec - sinceBoot.tv_sec) + double(now.tv_nsec - sinceBoot.tv_nsec) / 1e9;
}

// Descriptors open in this process, the one used to list them left out.
bool countOpenFds(uint64_t &count)
{
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    count = 0;
    while (const dirent *entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    if (count)
        --count;
    return true;
}

}  // namespace

ProcessSnapshot takeProcessSnapshot()
{
    ProcessSnapshot p;
    std::ifstream statFile("/proc/self/stat");
    std::string stat;
    if (!std::getline(statFile, stat))
        return p;
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return p;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    unsigned long long startTicks = 0, virtualBytes = 0, residentPages = 0;
    for (int i = 0; i <= kResidentPagesField && fields >> field; ++i) {
        if (i == kStartTimeField)
            startTicks = std::strtoull(field.c_str(), nullptr, 10);
        else if (i == kStartTimeField + 1)
            virtualBytes = std::strtoull(field.c_str(), nullptr, 10);
        else if (i == kResidentPagesField)
            residentPages = std::strtoull(field.c_str(), nullptr, 10);
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // The boot time does not change while the program runs: read once.
    static const double booted = bootTime();
    rlimit files{};
    rusage usage{};
    if (!fields || ticksPerSecond <= 0 || pageSize <= 0 || booted <= 0 || !countOpenFds(p.openFds) ||
        getrlimit(RLIMIT_NOFILE, &files) != 0 || getrusage(RUSAGE_SELF, &usage) != 0)
        return p;
    p.startTimeSeconds = booted + double(startTicks) / double(ticksPerSecond);
    p.virtualBytes = virtualBytes;
    p.residentBytes = residentPages * uint64_t(pageSize);
    p.maxFds = files.rlim_cur;
    p.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    p.valid = true;
    return p;
}

#include "lanlocator/storage/flock_holder.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace storage {

namespace {

constexpr const char *kLockList = "/proc/locks";

// "fe:00:5343405": the device's major and minor number in hex, the inode in decimal.
bool sameFile(const std::string &field, const struct stat &file)
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    char tail = 0;
    if (std::sscanf(field.c_str(), "%x:%x:%llu%c", &major, &minor, &inode, &tail) != 3)
        return false;
    return major == ::major(file.st_dev) && minor == ::minor(file.st_dev) && inode == file.st_ino;
}

}  // namespace

std::optional<pid_t> flockHolder(const std::string &path)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return std::nullopt;
    std::ifstream list(kLockList);
    std::string line;
    // "1: FLOCK  ADVISORY  WRITE 13159 fe:00:5343405 0 EOF"; a waiter's line has "->" after the
    // number and is not a holder.
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string number, type, kind, access, where;
        long long pid = 0;
        if (!(fields >> number >> type >> kind >> access >> pid >> where))
            continue;
        if (type == "FLOCK" && access == "WRITE" && pid > 0 && sameFile(where, file))
            return pid_t(pid);
    }
    return std::nullopt;
}

}  // namespace storage

#include "lanlocator/shell/single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace {

constexpr mode_t kPrivateDirectory = S_IRWXU;
constexpr mode_t kGroupAndOthers = S_IRWXG | S_IRWXO;

// The fallback directory in the shared temporary directory is only used when it is this
// user's own and nobody else's to write: another local user could otherwise hold the lock
// and keep the program from starting.
bool isPrivateDirectory(const std::filesystem::path &dir)
{
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & kGroupAndOthers) == 0;
}

}  // namespace

CSingleInstanceLock::~CSingleInstanceLock()
{
    release();
}

std::string CSingleInstanceLock::path()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path dir;
    if (runtime && *runtime) {
        dir = runtime;
    } else {
        std::error_code error;
        dir = std::filesystem::temp_directory_path(error) / ("quelt-" + std::to_string(::getuid()));
        if (::mkdir(dir.c_str(), kPrivateDirectory) != 0 && errno != EEXIST)
            return {};
        if (!isPrivateDirectory(dir)) {
            std::cerr << "lanlocator: " << dir.string()
                      << " is not a private directory of this user; the program does not start\n";
            return {};
        }
    }
    return (dir / (std::string(kName) + ".lock")).string();
}

bool CSingleInstanceLock::acquire()
{
    if (fd_ >= 0)
        return true;
    const std::string file = path();
    if (file.empty())
        return false;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void CSingleInstanceLock::release()
{
    if (fd_ < 0)
        return;
    ::close(fd_);  // closing drops the lock; the file stays for the next run
    fd_ = -1;
}

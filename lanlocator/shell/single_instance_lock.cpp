#include "lanlocator/shell/single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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
        std::filesystem::create_directories(dir, error);
    }
    return (dir / (std::string(kName) + ".lock")).string();
}

bool CSingleInstanceLock::acquire()
{
    if (fd_ >= 0)
        return true;
    const int fd = ::open(path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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

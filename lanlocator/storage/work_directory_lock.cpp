#include "lanlocator/storage/work_directory_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace storage {

CWorkDirectoryLock::~CWorkDirectoryLock()
{
    release();
}

CWorkDirectoryLock::Result CWorkDirectoryLock::acquire(const std::string &directory, int &error)
{
    if (fd_ >= 0)
        return kLocked;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return kFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? kHeldByAnother : kFailed;
    }
    fd_ = fd;
    return kLocked;
}

void CWorkDirectoryLock::release()
{
    if (fd_ < 0)
        return;
    ::close(fd_);  // closing drops the lock
    fd_ = -1;
}

}  // namespace storage

#include "lanlocator/storage/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace storage {

namespace {

constexpr mode_t kPermissionBits = 07777;

bool writeAll(int fd, std::string_view text, int &error)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Data on the disk before the file counts as written; the descriptor is closed in any case.
bool writeSyncClose(int fd, std::string_view text, int &error)
{
    bool written = writeAll(fd, text, error);
    if (written && ::fsync(fd) != 0) {
        error = errno;
        written = false;
    }
    if (::close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    return written;
}

}  // namespace

bool replaceWholeFile(const std::string &path, std::string_view text, mode_t mode, bool forceMode, int &error)
{
    struct stat old {};
    const bool replacing = ::stat(path.c_str(), &old) == 0;
    if (replacing && !forceMode)
        mode = old.st_mode & kPermissionBits;
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = errno;
        return false;
    }
    // Root changing a service's file must leave it the service's: keep the owner where we may.
    if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)::fchown(fd, old.st_uid, old.st_gid);
    ::fchmod(fd, mode);
    bool written = writeSyncClose(fd, text, error);
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        written = false;
    }
    if (!written)
        ::unlink(temporary.c_str());
    return written;
}

bool createNewFile(const std::string &path, std::string_view text, mode_t mode, int &error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        error = errno;
        return false;
    }
    ::fchmod(fd, mode);  // whatever the umask says
    if (writeSyncClose(fd, text, error))
        return true;
    ::unlink(path.c_str());
    return false;
}

std::string errorText(int error)
{
    return std::system_category().message(error);
}

}  // namespace storage

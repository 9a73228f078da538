/*
 * File helpers over POSIX calls, each reporting failure as an errno value in `error`.
 * replaceWholeFile writes a mkstemp temporary beside the target, syncs and closes it, renames it
 * over the target, and syncs the directory, so readers see either the old file or the new one
 * whole. removeLeftTemporaries deletes temporaries of that same name pattern. readFileIfAny treats
 * a missing file as empty text, and createNewFile refuses an existing path. appendWhole adds text
 * at the end and cuts the file back on a failed write. errorText turns an errno value into its
 * message.
 */
#include "lanlocator/storage/whole_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace storage {

namespace {

constexpr mode_t kPermissionBits = 07777;
constexpr std::string_view kTemporarySuffix = ".XXXXXX";
constexpr size_t kReadChunk = 8192;

std::string directoryOf(const std::string &path)
{
    // For example, "a.conf" gives ".", "/a.conf" gives "/", and "/etc/x/a.conf" gives "/etc/x".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// mkstemp's name for `base`: the base, a point and six letters or digits.
bool isTemporaryOf(std::string_view name, std::string_view base)
{
    // For example, with base "lanlocator.conf", "lanlocator.conf.Ab12cd" matches: the sizes are 15
    // + 7, the point sits at index 15, and the six characters after it are alphanumeric.
    if (name.size() != base.size() + kTemporarySuffix.size() || !name.starts_with(base) ||
        name[base.size()] != '.')
        return false;
    for (const char c : name.substr(base.size() + 1))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool syncDirectory(const std::string &directory, int &error)
{
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool synced = ::fsync(fd) == 0;
    if (!synced)
        error = errno;
    // A close error is reported only when fsync succeeded, so the first error is the one kept.
    if (::close(fd) != 0 && synced) {
        error = errno;
        synced = false;
    }
    return synced;
}

bool writeAll(int fd, std::string_view text, int &error)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is taken as ENOSPC, so the loop cannot spin without progress.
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
    // Keeps the old file's permission bits unless forceMode asks for `mode`.
    if (replacing && !forceMode)
        mode = old.st_mode & kPermissionBits;
    // mkstemp replaces the X's in place, so `temporary` holds the real name afterwards; being in
    // the same directory keeps the rename on one filesystem.
    std::string temporary = path + std::string(kTemporarySuffix);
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
    // The rename happens only after the data is on the disk, so a crash never leaves a short
    // target.
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        written = false;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The target is already replaced here; a false result means only that the rename may not yet
    // be durable.
    return syncDirectory(directoryOf(path), error);
}

int removeLeftTemporaries(const std::string &path)
{
    const std::string directory = directoryOf(path);
    const std::string base = baseNameOf(path);
    DIR *listing = ::opendir(directory.c_str());
    if (!listing)
        return 0;
    int removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        if (!isTemporaryOf(entry->d_name, base))
            continue;
        struct stat info {};
        // Removes only regular files owned by this effective user, checked without following
        // symlinks.
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::unlinkat(::dirfd(listing), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

std::optional<std::string> readFileIfAny(const std::string &path, int &error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file gives empty text, not nullopt, so callers cannot tell a missing file from
        // an empty one.
        if (errno == ENOENT)
            return std::string();
        error = errno;
        return std::nullopt;
    }
    std::string text;
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer, size_t(n));
    }
    // An EINTR from close is not counted as a failure, since the data was already read.
    if (::close(fd) != 0 && errno != EINTR) {
        error = errno;
        return std::nullopt;
    }
    return text;
}

bool createNewFile(const std::string &path, std::string_view text, mode_t mode, int &error)
{
    // O_EXCL makes an existing path fail with EEXIST.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        error = errno;
        return false;
    }
    ::fchmod(fd, mode);  // whatever the umask says
    // On a failed write or sync, the partly written file is unlinked.
    if (writeSyncClose(fd, text, error))
        return true;
    ::unlink(path.c_str());
    return false;
}

bool appendWhole(const std::string &path, std::string_view text, mode_t mode, int &error)
{
    bool created = false;
    // Opened first without O_CREAT so an existing file keeps its mode; O_EXCL on the second open
    // fails if another process created the file in between.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        created = fd >= 0;
    }
    if (fd < 0) {
        error = errno;
        return false;
    }
    // The end offset is kept so a failed write can be truncated back to it.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    bool written = false;
    if (end < 0)
        error = errno;
    else
        written = writeAll(fd, text, error);
    if (!written && end >= 0 && !created)
        static_cast<void>(::ftruncate(fd, end));  // best effort: the old lines stay whole
    if (::close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    // A file created by this call is removed again, so a failure leaves no new empty file behind.
    if (!written && created)
        ::unlink(path.c_str());
    return written;
}

std::string errorText(int error)
{
    // Gives the system's message text for an errno value.
    return std::system_category().message(error);
}

}  // namespace storage

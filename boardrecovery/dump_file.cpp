/*
 * Names dump files and does the disk work behind a dump: final, incomplete, marker and bad-block
 * names, a fresh name that never reuses an existing file, a check of the target directory, and
 * writes, renames and removals that reach the disk. Writes and reads use pwrite and pread at
 * absolute offsets, so parts can land anywhere in a file. Each durable call syncs the file or its
 * directory before it returns. Failures come back as errno values, or inside FileWrite, rather
 * than as exceptions.
 */
#include "boardrecovery/dump_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace boardrecovery {
namespace {

constexpr mode_t kNewFileMode = 0644;
constexpr const char *kIncompleteTag = "_incomplete";

bool exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// A file descriptor closed with the object.
class Fd {
public:
    // Takes ownership of fd; a negative value, as from a failed open, means there is nothing to
    // close.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Closes now; false when the data may not have reached the file.
    bool close()
    {
        // fd_ is cleared before closing, so the destructor never closes the descriptor a second
        // time, even when this close fails.
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

std::string incompleteDumpPath(const std::string &finalPath)
{
    std::string stem = pathStem(finalPath);
    // The tag goes after the stem, and whatever follows the stem in finalPath, its extension, is
    // kept after the tag.
    return stem + kIncompleteTag + finalPath.substr(stem.size());
}

std::string dumpMarkerPath(const std::string &path)
{
    return pathStem(path) + ".missing";
}

bool namedIncomplete(const std::string &path)
{
    std::string stem = pathStem(path);
    std::string tag = kIncompleteTag;
    // A stem shorter than the tag cannot end in it and gives false.
    return stem.size() >= tag.size() && stem.compare(stem.size() - tag.size(), tag.size(), tag) == 0;
}

std::string newDumpFileName(const std::string &dir, const char *prefix, const std::tm &t,
                            const std::string &suffix)
{
    char stamp[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; tm_mon 0 is written as
    // month 01.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d_%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min);
    std::string base = dir;
    if (!base.empty() && base.back() != '/')
        base += '/';
    base += prefix;
    base += stamp;
    base += suffix;
    std::string name = base + ".bin";
    // A candidate is taken when any of the five files a dump under that name could leave exists:
    // the file, its bad-block file, its incomplete file, that file's bad-block file, and the
    // incomplete marker.
    auto taken = [](const std::string &candidate) {
        std::string incomplete = incompleteDumpPath(candidate);
        return exists(candidate) || exists(badBlockPath(candidate)) || exists(incomplete) ||
               exists(badBlockPath(incomplete)) || exists(dumpMarkerPath(incomplete));
    };
    // The first name has no number; clashes try _2, then _3, and so on until all five names are
    // free.
    for (int n = 2; taken(name); ++n)
        name = base + "_" + std::to_string(n) + ".bin";
    return name;
}

std::optional<std::string> prepareDumpDirectory(const std::string &dir, uint64_t room)
{
    const std::string path = dir.empty() ? std::string(".") : dir;
    const std::string quoted = "'" + dir + "'";
    std::error_code ec;
    // create_directories leaves ec clear when the directory already exists, so an existing path
    // passes on to the checks below.
    std::filesystem::create_directories(path, ec);
    if (ec)
        return "Не удалось создать путь для дампа " + quoted + " (код ошибки:" + std::to_string(ec.value()) +
               ")";
    if (!std::filesystem::is_directory(path, ec))
        return "Путь для дампа " + quoted + " не является каталогом";
    // Both write and search permission are needed to create files inside the directory.
    if (::access(path.c_str(), W_OK | X_OK) != 0)
        return "Нет прав на запись по пути для дампа " + quoted + " (код ошибки:" + std::to_string(errno) +
               ")";
    struct statvfs fs {};
    // When statvfs itself fails, the space check is skipped and the directory is accepted.
    if (::statvfs(path.c_str(), &fs) == 0) {
        // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
        uint64_t free = uint64_t(fs.f_bavail) * fs.f_frsize;
        if (free < room)
            return "Недостаточно места по пути для дампа " + quoted + ": свободно " + std::to_string(free) +
                   " байт, нужно не менее " + std::to_string(room) + " байт";
    }
    return std::nullopt;
}

FileWrite writeAtOffset(const std::string &path, bool create, uint64_t offset, const uint8_t *bytes,
                        size_t count)
{
    FileWrite result;
    // Without create, the file is opened without truncation, so the bytes outside the range stay;
    // a missing file makes the open fail.
    int flags = O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
    Fd file(::open(path.c_str(), flags, kNewFileMode));
    if (file.get() < 0) {
        result.error = errno;
        return result;
    }
    result.opened = true;
    while (result.written < count) {
        // Short writes loop on, and an interrupted call is retried, until count bytes are written
        // or a call fails.
        ssize_t n = ::pwrite(file.get(), bytes + result.written, count - result.written,
                             off_t(offset + result.written));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would loop forever, so it is reported as ENOSPC.
        if (n <= 0) {
            result.error = n < 0 ? errno : ENOSPC;
            break;
        }
        result.written += size_t(n);
    }
    // fsync runs only when every byte was written; a short write is never reported as synced.
    bool synced = result.written == count && ::fsync(file.get()) == 0;
    // Only the first failure's errno is kept; a later one never overwrites it.
    if (!synced && result.error == 0)
        result.error = errno;
    // A failing close can mean the bytes never reached the file.
    if (!file.close()) {
        if (result.error == 0)
            result.error = errno;
        // A failed close may mean nothing reached the file, so no bytes are reported written.
        result.written = 0;
        synced = false;
    }
    result.synced = synced;
    return result;
}

namespace {

std::string directoryOf(const std::string &path)
{
    // "a.bin" gives ".", "/a.bin" gives "/", "d/e/a.bin" gives "d/e".
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int syncDirectoryOf(const std::string &path)
{
    Fd dir(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return errno;
    if (::fsync(dir.get()) != 0) {
        // The fsync errno is saved before close, which could overwrite errno.
        int error = errno;
        dir.close();
        return error;
    }
    return dir.close() ? 0 : errno;
}

int renameDurably(const std::string &from, const std::string &to)
{
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing an existing target.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        // File systems without the flag: the name was checked free when the dump began.
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // The plain rename below replaces any file at to, so an existing target is refused before
        // it runs.
        if (exists(to))
            return EEXIST;
        if (::rename(from.c_str(), to.c_str()) != 0)
            return errno;
    }
    // Without this sync, the new name could be lost in a power cut even though the data was
    // synced.
    return syncDirectoryOf(to);
}

int removeDurably(const std::string &path)
{
    // A missing file counts as removed, and the directory sync is then skipped.
    if (::unlink(path.c_str()) != 0)
        return errno == ENOENT ? 0 : errno;
    return syncDirectoryOf(path);
}

size_t readAtOffset(const std::string &path, uint64_t offset, uint8_t *bytes, size_t count)
{
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A file that cannot be opened reads as 0 bytes, the same result as reading at or past its
    // end.
    if (file.get() < 0)
        return 0;
    size_t read = 0;
    while (read < count) {
        ssize_t n = ::pread(file.get(), bytes + read, count - read, off_t(offset + read));
        if (n < 0 && errno == EINTR)
            continue;
        // Stops at end of file or on an error and returns the count read so far.
        if (n <= 0)
            break;
        read += size_t(n);
    }
    return read;
}

}  // namespace boardrecovery

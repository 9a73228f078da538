#include "lanlocator/storage/work_directory_lock.h"

#include "lanlocator/storage/edit_lock.h"
#include "lanlocator/storage/flock_holder.h"
#include "lanlocator/storage/whole_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace storage {

namespace {

constexpr const char *kWindowRecord = "window";
constexpr const char *kConsoleRecord = "console";

}  // namespace

CWorkDirectoryLock::~CWorkDirectoryLock()
{
    release();
}

CWorkDirectoryLock::Result CWorkDirectoryLock::acquire(const std::string &directory, int &error, Kind kind)
{
    if (fd_ >= 0)
        return kLocked;
    // Taking the directory and recording who took it are one step for anyone who asks under
    // the edit lock. A directory nobody can write is still locked without it (nobody writes
    // there); a writable one where it cannot be had is not used.
    const CEditLock edit(directory);
    if (edit.lacking()) {
        error = edit.error();
        return kFailed;
    }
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
    if (edit.held()) {
        int ignored = 0;  // unrecorded, it is taken for a holder of unknown kind: safe
        (void)edit.record(std::string(kind == kConsole ? kConsoleRecord : kWindowRecord) + ' ' +
                              std::to_string(::getpid()) + '\n',
                          ignored);
    }
    return kLocked;
}

void CWorkDirectoryLock::release()
{
    if (fd_ < 0)
        return;
    ::close(fd_);  // closing drops the lock
    fd_ = -1;
}

CWorkDirectoryLock::Holder CWorkDirectoryLock::holderOf(const std::string &directory)
{
    Holder holder;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        holder.kind = kUnknown;
        return holder;
    }
    // Taken for an instant: a locator starting now waits for the edit lock the caller holds.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (free)
        return holder;
    holder.kind = kUnknown;
    holder.pid = flockHolder(directory).value_or(0);
    int error = 0;
    const std::optional<std::string> text = readFileIfAny(directory + "/" + CEditLock::kFileName, error);
    std::istringstream record(text.value_or(std::string()));
    std::string kind;
    long long pid = 0;
    if (holder.pid == 0 || !(record >> kind >> pid) || pid != holder.pid)
        return holder;
    if (kind == kWindowRecord)
        holder.kind = kWindow;
    else if (kind == kConsoleRecord)
        holder.kind = kConsole;
    return holder;
}

}  // namespace storage

#include "lanlocator/storage/edit_lock.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace storage {

namespace {

constexpr auto kRetryInterval = std::chrono::milliseconds(10);
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// The locks this process holds, by lock file: flock() locks of two descriptors conflict even
// within one process, so a thread that already holds one must not take it again.
struct Holding {
    int fd = -1;  // -1 while the holding thread is still taking it
    std::thread::id owner;
    int depth = 0;
};

struct Registry {
    std::mutex lock;
    std::condition_variable released;
    std::map<std::string, Holding> holdings;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

// Read-write, so the holder of the directory can record itself. Root creating the file leaves
// it to the directory's owner, the user a service runs as.
int openLockFile(const std::string &directory, const std::string &path, int &error)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOwnerOnly);
    if (fd >= 0) {
        struct stat owner {};
        if (::geteuid() == 0 && ::stat(directory.c_str(), &owner) == 0 && owner.st_uid != 0)
            (void)::fchown(fd, owner.st_uid, owner.st_gid);
        return fd;
    }
    if (errno == EEXIST)
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        error = errno;
    return fd;
}

// Waits for the lock without blocking in the kernel, so a holder that never lets go costs a
// bounded wait.
bool lockWithin(int fd, std::chrono::steady_clock::time_point deadline, int &error)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = errno;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
}

}  // namespace

CEditLock::CEditLock(const std::string &directory) : directory_(directory), path_(directory + "/" + kFileName)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    const std::thread::id me = std::this_thread::get_id();
    Registry &r = registry();
    std::unique_lock<std::mutex> guard(r.lock);
    for (;;) {
        const auto it = r.holdings.find(path_);
        if (it == r.holdings.end())
            break;
        if (it->second.owner == me) {
            ++it->second.depth;
            held_ = true;
            return;
        }
        if (r.released.wait_until(guard, deadline) == std::cv_status::timeout && r.holdings.count(path_)) {
            error_ = EWOULDBLOCK;
            return;
        }
    }
    r.holdings[path_] = Holding{-1, me, 1};
    guard.unlock();
    int error = 0;
    int fd = openLockFile(directory, path_, error);
    if (fd >= 0 && !lockWithin(fd, deadline, error)) {
        ::close(fd);
        fd = -1;
    }
    guard.lock();
    if (fd < 0) {
        r.holdings.erase(path_);
        r.released.notify_all();
        error_ = error;
        return;
    }
    r.holdings[path_].fd = fd;
    held_ = true;
}

CEditLock::~CEditLock()
{
    if (!held_)
        return;
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.holdings.find(path_);
    if (it == r.holdings.end() || --it->second.depth > 0)
        return;
    ::close(it->second.fd);  // closing drops the lock
    r.holdings.erase(it);
    r.released.notify_all();
}

bool CEditLock::lacking() const
{
    return !held_ && (error_ == EWOULDBLOCK || ::access(directory_.c_str(), W_OK) == 0);
}

bool CEditLock::record(const std::string &text, int &error) const
{
    if (!held_) {
        error = ENOLCK;
        return false;
    }
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const int fd = r.holdings.at(path_).fd;
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    if (written != ssize_t(text.size()) || ::ftruncate(fd, off_t(text.size())) != 0) {
        error = written < 0 || written == ssize_t(text.size()) ? errno : ENOSPC;
        return false;
    }
    return true;
}

}  // namespace storage

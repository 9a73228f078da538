#pragma once
#include <string>
#include <sys/types.h>

namespace storage {

// One locator per working directory: an advisory lock on the directory itself, held for as
// long as the object lives, so a second window or console on the same directory cannot
// overwrite the first one's configuration. Works on a read-only directory too.
//
// The holder records what it is in the directory's edit lock file (see CEditLock), taken
// under that lock: a list command beside it may then change the file where the holder is a
// watcher, which rereads the file before it writes; never beside a window, which writes its
// own list.
class CWorkDirectoryLock {
public:
    enum Result { kLocked, kHeldByAnother, kFailed };
    enum Kind { kNone, kWindow, kConsole, kUnknown };

    // Who holds a directory: its kind and process, as far as the kernel confirms them.
    struct Holder {
        Kind kind = kNone;
        pid_t pid = 0;  // 0 when not known
    };

    CWorkDirectoryLock() = default;
    ~CWorkDirectoryLock();
    CWorkDirectoryLock(const CWorkDirectoryLock &) = delete;
    CWorkDirectoryLock &operator=(const CWorkDirectoryLock &) = delete;

    // kFailed with the errno value in `error` when the directory cannot be opened, when a
    // writer keeps its edit lock too long (EWOULDBLOCK), or when a directory that can be
    // written has no edit lock to be had. `kind` is kWindow or kConsole.
    Result acquire(const std::string &directory, int &error, Kind kind = kWindow);
    void release();
    bool held() const { return fd_ >= 0; }

    // Who holds `directory`; only under its edit lock, which every holder takes to lock the
    // directory and record itself. kUnknown when its record is missing, unreadable or names
    // another process than the kernel does.
    static Holder holderOf(const std::string &directory);

private:
    int fd_ = -1;
};

}  // namespace storage

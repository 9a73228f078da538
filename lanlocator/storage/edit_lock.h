#pragma once
#include <string>

namespace storage {

// The short lock that every writer of the working directory's lanlocator.conf holds while it
// reads, changes and replaces the file, so that two writers never lose each other's change: an
// advisory lock on "lanlocator.lock" in that directory. The locator that holds the directory
// (see CWorkDirectoryLock) also records in that file what it is.
//
// Within a process the lock is recursive for the thread that holds it (a list command holds it
// around the device layer's own write); other threads of the process wait as other processes
// do. A writer that keeps it longer than kWait (a command stopped at a prompt) costs the
// others their write, never their data: they fail with EWOULDBLOCK.
class CEditLock {
public:
    static constexpr const char *kFileName = "lanlocator.lock";
    static constexpr int kWaitMs = 10000;

    explicit CEditLock(const std::string &directory);
    ~CEditLock();
    CEditLock(const CEditLock &) = delete;
    CEditLock &operator=(const CEditLock &) = delete;

    bool held() const { return held_; }
    // The errno value when it is not held: EWOULDBLOCK when another writer kept it past the
    // wait, else why the lock file could not be opened (a read-only directory, for example).
    int error() const { return error_; }
    // Not held where it is needed: kept too long by another writer, or missing in a directory
    // that can be written (only where nobody can write does a locator do without it).
    bool lacking() const;
    const std::string &path() const { return path_; }
    // Replaces the lock file's text in place (the lock lives on its inode, so it is never
    // renamed over); only while held. False with the errno value in `error`.
    bool record(const std::string &text, int &error) const;

private:
    std::string directory_;
    std::string path_;
    bool held_ = false;
    int error_ = 0;
};

}  // namespace storage

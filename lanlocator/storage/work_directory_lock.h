#pragma once
#include <string>

namespace storage {

// One locator per working directory: an advisory lock on the directory itself, held for as
// long as the object lives, so a second window or console on the same directory cannot
// overwrite the first one's configuration. Works on a read-only directory too.
class CWorkDirectoryLock {
public:
    enum Result { kLocked, kHeldByAnother, kFailed };

    CWorkDirectoryLock() = default;
    ~CWorkDirectoryLock();
    CWorkDirectoryLock(const CWorkDirectoryLock &) = delete;
    CWorkDirectoryLock &operator=(const CWorkDirectoryLock &) = delete;

    // kFailed with the errno value in `error` when the directory cannot be opened.
    Result acquire(const std::string &directory, int &error);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace storage

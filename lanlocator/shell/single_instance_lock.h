#pragma once
#include <string>

// The single-instance lock: a file named by the program's GUID in the user's runtime
// directory, locked for as long as the program runs. A second copy cannot take it.
class CSingleInstanceLock {
public:
    static constexpr const char *kName = "{6E39FC0F-0D73-46D4-ACF7-4B1DAB8E9DB9}";

    CSingleInstanceLock() = default;
    ~CSingleInstanceLock();
    CSingleInstanceLock(const CSingleInstanceLock &) = delete;
    CSingleInstanceLock &operator=(const CSingleInstanceLock &) = delete;

    // False when another holder has it or the file cannot be made.
    bool acquire();
    void release();
    bool held() const { return fd_ >= 0; }
    // $XDG_RUNTIME_DIR/<name>.lock; when the session has none, <tmp>/quelt-<uid>/<name>.lock,
    // but only in a directory owned by this user with mode 0700 (made so when missing): ""
    // otherwise, and the program does not start.
    static std::string path();

private:
    int fd_ = -1;
};

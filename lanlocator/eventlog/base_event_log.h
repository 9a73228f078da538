#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace eventlog {

class CBaseEventLog;
// Called after a change, outside the lock, on the thread that made the change: it must only
// post a message. `user` is the value given with the callback (the views pass their window).
using ChangeCallback = void (*)(CBaseEventLog *log, uintptr_t user);

// Locking, change notification with update batches, the autolog flag and the log name, shared
// by a device's event log and its parameter list. The lock is the owning record's log lock,
// shared by its two logs; it is recursive, so a reader may hold it around count() and entry().
class CBaseEventLog {
public:
    static constexpr size_t kMaxNameLength = 259;

    explicit CBaseEventLog(std::recursive_mutex *lock = nullptr);
    virtual ~CBaseEventLog();
    CBaseEventLog(const CBaseEventLog &) = delete;
    CBaseEventLog &operator=(const CBaseEventLog &) = delete;

    // Number of entries; entry(0) is the first in display order. Hold the lock around reading.
    virtual size_t count() const = 0;
    // The entry as text ("" when out of range): the stored line of an event log (type code
    // first), "name: value" of a parameter pair.
    virtual std::string entry(size_t index) const = 0;
    virtual void clear() = 0;
    // Replaces the file at `path` with every entry in display order, one per text line, as
    // savedLine() gives it; false when it cannot be written (the errno value in `error`),
    // and then a file that was there is left as it was.
    bool saveToFile(const std::string &path, int *error = nullptr) const;
    virtual void resort();

    void lock() const;
    void unlock() const;
    // While a batch is open, change callbacks are held back; ending the last open batch
    // re-sorts and reports a held-back change once.
    void beginUpdate();
    void endUpdate();

    void setChangeCallback(ChangeCallback callback, uintptr_t user);

    virtual void setAutolog(bool on);
    bool autolog() const;
    virtual void deleteLogFile();
    // Directory of the autolog file; empty means the current directory.
    void setDirectory(std::string_view directory);
    std::string directory() const;
    virtual void setName(std::string_view name);
    std::string name() const;

protected:
    // Entry `index` as the saved file shows it, without the line break; called under the lock.
    virtual std::string savedLine(size_t index) const = 0;
    // Call with the lock held after changing the entries.
    void markDirty() { dirty_ = true; }
    // Call without the lock: reports a pending change unless a batch is open.
    void reportChange();
    bool updating() const { return suspended_ > 0; }

private:
    std::recursive_mutex *lock_;
    ChangeCallback callback_ = nullptr;
    uintptr_t user_ = 0;
    bool autolog_ = false;
    int suspended_ = 0;
    bool dirty_ = false;
    std::string name_;
    std::string directory_;
};

// RAII helper for readers and writers of a log.
class LogLock {
public:
    explicit LogLock(const CBaseEventLog &log) : log_(log) { log_.lock(); }
    ~LogLock() { log_.unlock(); }
    LogLock(const LogLock &) = delete;
    LogLock &operator=(const LogLock &) = delete;

private:
    const CBaseEventLog &log_;
};

}  // namespace eventlog

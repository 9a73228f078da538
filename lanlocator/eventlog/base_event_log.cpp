/*
 * Implements the shared log machinery: an optional external lock, nested update batches that hold
 * back change callbacks, and saving the entries as text lines. Writers change entries under the
 * lock and call markDirty, then call reportChange after unlocking; endUpdate resorts and reports
 * once when the last batch closes.
 */
#include "lanlocator/eventlog/base_event_log.h"

#include "lanlocator/storage/whole_file.h"

#include <sys/stat.h>

namespace eventlog {

namespace {

// Owner read-write; group and others read-only.
constexpr mode_t kSavedFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

}  // namespace

CBaseEventLog::CBaseEventLog(std::recursive_mutex *lock) : lock_(lock)
{
}

CBaseEventLog::~CBaseEventLog() = default;

void CBaseEventLog::resort()
{
}

bool CBaseEventLog::saveToFile(const std::string &path, int *error) const
{
    std::string text;
    {
        // The text is collected under the lock and written only after the lock is released.
        LogLock guard(*this);
        for (size_t i = 0, n = count(); i < n; ++i)
            text += savedLine(i) + '\n';
    }
    int failure = 0;
    const bool saved = storage::replaceWholeFile(path, text, kSavedFileMode, false, failure);
    if (error)
        *error = failure;
    return saved;
}

void CBaseEventLog::deleteLogFile()
{
}

void CBaseEventLog::lock() const
{
    // A null lock makes locking a no-op.
    if (lock_)
        lock_->lock();
}

void CBaseEventLog::unlock() const
{
    if (lock_)
        lock_->unlock();
}

void CBaseEventLog::beginUpdate()
{
    LogLock guard(*this);
    ++suspended_;
}

void CBaseEventLog::endUpdate()
{
    {
        LogLock guard(*this);
        // An endUpdate with no open batch leaves the counter at 0. With begin, begin, change, end,
        // nothing is reported; the second end resorts and reports once.
        if (suspended_ > 0 && --suspended_ == 0 && dirty_)
            resort();
    }
    reportChange();
}

void CBaseEventLog::reportChange()
{
    ChangeCallback callback = nullptr;
    uintptr_t user = 0;
    {
        LogLock guard(*this);
        if (suspended_ != 0 || !dirty_)
            return;
        // dirty_ is cleared even when no callback is set, so an old change is not reported to a
        // callback set later.
        dirty_ = false;
        callback = callback_;
        user = user_;
    }
    if (callback)
        callback(this, user);
}

void CBaseEventLog::setChangeCallback(ChangeCallback callback, uintptr_t user)
{
    LogLock guard(*this);
    callback_ = callback;
    user_ = user;
}

void CBaseEventLog::setAutolog(bool on)
{
    LogLock guard(*this);
    autolog_ = on;
}

bool CBaseEventLog::autolog() const
{
    LogLock guard(*this);
    return autolog_;
}

void CBaseEventLog::setDirectory(std::string_view directory)
{
    LogLock guard(*this);
    directory_ = directory;
}

std::string CBaseEventLog::directory() const
{
    LogLock guard(*this);
    return directory_;
}

void CBaseEventLog::setName(std::string_view name)
{
    LogLock guard(*this);
    // Longer names are cut to 259 characters.
    name_ = name.substr(0, kMaxNameLength);
}

std::string CBaseEventLog::name() const
{
    LogLock guard(*this);
    return name_;
}

}  // namespace eventlog

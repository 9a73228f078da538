/*
 * Tracks failed logins per address in a map guarded by lock_: failed counts failures and sets the
 * lock-out, lockedFor reports what remains of it, and succeeded erases the entry.
 */
#include "lanlocator/web/login_throttle.h"

namespace web {

CLoginThrottle::Clock::duration CLoginThrottle::lockedFor(std::string_view address,
                                                          Clock::time_point now) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = addresses_.find(std::string(address));
    // An expired lock-out reads as zero even though its entry stays.
    if (it == addresses_.end() || it->second.lockedUntil <= now)
        return Clock::duration::zero();
    return it->second.lockedUntil - now;
}

bool CLoginThrottle::failed(std::string_view address, Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = addresses_.find(std::string(address));
    if (it == addresses_.end()) {
        // When full, a new address evicts the entry with the oldest last failure, found by a
        // linear scan.
        if (addresses_.size() >= kMaxAddresses) {
            auto oldest = addresses_.begin();
            for (auto o = addresses_.begin(); o != addresses_.end(); ++o)
                if (o->second.lastFailure < oldest->second.lastFailure)
                    oldest = o;
            addresses_.erase(oldest);
        }
        it = addresses_.emplace(std::string(address), Entry{}).first;
    }
    Entry &e = it->second;
    // After a lock-out ends the address starts counting afresh.
    if (e.failures >= kMaxFailures && e.lockedUntil <= now)
        e.failures = 0;
    e.lastFailure = now;
    // With kMaxFailures 5, the fifth failure in a row makes failures 5, which sets lockedUntil to
    // now plus kLockout.
    if (++e.failures < kMaxFailures)
        return false;
    e.lockedUntil = now + kLockout;
    return true;
}

void CLoginThrottle::succeeded(std::string_view address)
{
    std::lock_guard<std::mutex> guard(lock_);
    addresses_.erase(std::string(address));
}

}  // namespace web

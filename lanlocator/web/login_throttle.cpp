#include "lanlocator/web/login_throttle.h"

namespace web {

CLoginThrottle::Clock::duration CLoginThrottle::lockedFor(std::string_view address,
                                                          Clock::time_point now) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_addresses.find(std::string(address));
    if (it == m_addresses.end() || it->second.lockedUntil <= now)
        return Clock::duration::zero();
    return it->second.lockedUntil - now;
}

bool CLoginThrottle::failed(std::string_view address, Clock::time_point now)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_addresses.find(std::string(address));
    if (it == m_addresses.end()) {
        if (m_addresses.size() >= kMaxAddresses) {
            auto oldest = m_addresses.begin();
            for (auto o = m_addresses.begin(); o != m_addresses.end(); ++o)
                if (o->second.lastFailure < oldest->second.lastFailure)
                    oldest = o;
            m_addresses.erase(oldest);
        }
        it = m_addresses.emplace(std::string(address), Entry{}).first;
    }
    Entry &e = it->second;
    // After a lock-out ends the address starts counting afresh.
    if (e.failures >= kMaxFailures && e.lockedUntil <= now)
        e.failures = 0;
    e.lastFailure = now;
    if (++e.failures < kMaxFailures)
        return false;
    e.lockedUntil = now + kLockout;
    return true;
}

void CLoginThrottle::succeeded(std::string_view address)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_addresses.erase(std::string(address));
}

}  // namespace web

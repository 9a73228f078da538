/*
 * Issues and checks login sessions. open draws two tokens from the kernel before taking the lock,
 * then drops idle entries and, if the map is still full, the least recently used one. use looks up
 * a cookie token and restarts its idle time. dropExpired expects its caller to hold lock_.
 */
#include "lanlocator/web/web_sessions.h"

#include <sys/random.h>

#include <array>
#include <cstdint>

namespace web {

std::optional<std::string> randomToken()
{
    std::array<uint8_t, CWebSessions::kTokenHexLength / 2> bytes{};
    size_t filled = 0;
    // getrandom may fill fewer bytes than asked, so it is called until all are in; a failure gives
    // no token rather than a partly random one.
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n <= 0)
            return std::nullopt;
        filled += size_t(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (uint8_t b : bytes) {
        // High half first: the byte 167 gives 'a' then '7'.
        token += kDigits[b >> 4];
        token += kDigits[b & 15];
    }
    return token;
}

bool sameToken(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::optional<std::string> CWebSessions::open(std::string_view user, Clock::time_point now)
{
    std::optional<std::string> token = randomToken();
    std::optional<std::string> csrf = randomToken();
    if (!token || !csrf)
        return std::nullopt;
    std::lock_guard<std::mutex> guard(lock_);
    dropExpired(now);
    // Expired entries go first so only live sessions count; after one eviction the map stays
    // within kMaxSessions.
    if (sessions_.size() >= kMaxSessions) {
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse)
                oldest = it;
        sessions_.erase(oldest);
    }
    sessions_[*token] = {{std::string(user), *csrf}, now};
    return token;
}

std::optional<CWebSessions::Session> CWebSessions::use(std::string_view token, Clock::time_point now)
{
    if (token.size() != kTokenHexLength)
        return std::nullopt;
    std::lock_guard<std::mutex> guard(lock_);
    auto it = sessions_.find(std::string(token));
    if (it == sessions_.end())
        return std::nullopt;
    // Exactly kIdleLimit counts as idle, so a session left for 15 minutes is ended here.
    if (now - it->second.lastUse >= kIdleLimit) {
        sessions_.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    return it->second.session;
}

void CWebSessions::close(std::string_view token)
{
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.erase(std::string(token));
}

size_t CWebSessions::count() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return sessions_.size();
}

void CWebSessions::dropExpired(Clock::time_point now)
{
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.lastUse >= kIdleLimit)
            it = sessions_.erase(it);
        else
            ++it;
    }
}

}  // namespace web

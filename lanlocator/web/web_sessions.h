#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace web {

// Logged-in browsers. A session is a random 128-bit token (the cookie) with its own random
// 128-bit CSRF token, which every command form carries; it ends after kIdleLimit without a
// request or on logout. Only the user name is kept, never the password. Thread-safe: the
// server calls in from several threads.
class CWebSessions {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kIdleLimit = std::chrono::minutes(15);
    // Beyond this many the session idle the longest is ended for a new one.
    static constexpr size_t kMaxSessions = 64;
    static constexpr size_t kTokenHexLength = 32;

    struct Session {
        std::string user;
        std::string csrfToken;
    };

    // A new session for the user; its token, or nullopt when no random bytes were to be had.
    std::optional<std::string> open(std::string_view user, Clock::time_point now);
    // The live session of the token, its idle time restarted; nullopt when unknown or idle
    // too long (then it is ended).
    std::optional<Session> use(std::string_view token, Clock::time_point now);
    void close(std::string_view token);
    size_t count() const;

private:
    struct Entry {
        Session session;
        Clock::time_point lastUse;
    };
    void dropExpired(Clock::time_point now);

    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> sessions_;
};

// 16 random bytes from the kernel as 32 lower-case hex digits; nullopt when the kernel has
// none to give.
std::optional<std::string> randomToken();
// Compares in time independent of where the texts differ.
bool sameToken(std::string_view a, std::string_view b);

}  // namespace web

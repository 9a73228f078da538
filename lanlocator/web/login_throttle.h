#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace web {

// Failed logins per client address: the kMaxFailures-th failure in a row locks the address
// out for kLockout, during which no password is even checked. A success forgets the address.
// Thread-safe.
class CLoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxFailures = 5;
    static constexpr auto kLockout = std::chrono::seconds(30);
    // Addresses remembered at once; beyond it, the one seen longest ago is forgotten.
    static constexpr size_t kMaxAddresses = 1024;

    // Time left of the address's lock-out, zero when it may try.
    Clock::duration lockedFor(std::string_view address, Clock::time_point now) const;
    // Counts a failure; true when it locked the address out.
    bool failed(std::string_view address, Clock::time_point now);
    void succeeded(std::string_view address);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point lockedUntil;
    };
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> addresses_;
};

}  // namespace web

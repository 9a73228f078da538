#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace httptest {

// What a hostile client does with its connection to the server.
enum class HostileKind {
    Idle,          // connects and sends nothing
    SlowHeaders,   // a request line, then a header byte now and then, never the blank line
    TrickledBody,  // a whole head declaring a large body, then a body byte now and then
    Flood,         // connects, sends half a request, hangs up and connects again, at once
};
const char *hostileKindName(HostileKind kind);

// Connections to 127.0.0.1:port kept up by one thread until destroyed. A connection the
// server closes is opened again, so the server keeps facing `count` of them.
class CHostileClients {
public:
    CHostileClients(uint16_t port, HostileKind kind, int count, std::string target = "/metrics");
    ~CHostileClients();
    CHostileClients(const CHostileClients &) = delete;
    CHostileClients &operator=(const CHostileClients &) = delete;

    // Blocks until every connection has been accepted by the kernel (connect returned) at
    // least once; false after timeout.
    bool waitConnected(std::chrono::milliseconds timeout) const;
    // How often the server has closed one of them.
    int closedByServer() const { return closed_.load(); }

private:
    void run();

    uint16_t port_;
    HostileKind kind_;
    std::string target_;
    int count_;
    int wake_[2] = {-1, -1};
    std::atomic<int> connected_{0};
    std::atomic<int> closed_{0};
    std::thread thread_;
};

}  // namespace httptest

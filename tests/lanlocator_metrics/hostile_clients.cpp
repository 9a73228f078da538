/*
 * Keeps hostile connections open against a server from one background thread. The thread opens
 * count loopback connections and sends each the opening bytes of its kind. It then loops on poll
 * over them and the read end of a wake pipe. Connections the server closes are counted and opened
 * again, and under Flood every connection is closed and reopened each 10 ms. SlowHeaders and
 * TrickledBody send one byte per connection every 300 ms. The destructor wakes the thread through
 * the pipe, joins it and closes the pipe; the thread closes its sockets on the way out.
 */
#include "tests/lanlocator_metrics/hostile_clients.h"

#include "tests/lanlocator_metrics/http_test_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace httptest {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTrickle = 300ms;
constexpr auto kFloodPeriod = 10ms;
// Under any body bound, so the server has to wait for it.
constexpr int kLargeBody = 8000;

int connectTo(uint16_t port)
{
    const int fd = connectLoopback(port);
    // Closed with a reset: thousands of reconnections leave no TIME_WAIT behind.
    const linger reset{1, 0};
    // The reset option is set only on a socket that connected; -1 is passed back unchanged, and
    // the caller treats the slot as down.
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    return fd;
}

// One non-blocking send whose result and any short write are ignored. MSG_NOSIGNAL turns a send to
// a reset peer into an error return instead of SIGPIPE.
void sendAll(int fd, const std::string &bytes)
{
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Idle sends nothing. SlowHeaders and Flood send a request line and a Host header but never the
// blank line. TrickledBody sends a complete head that declares kLargeBody bytes, whose body then
// only ever arrives one byte per trickle.
std::string opening(HostileKind kind, uint16_t port, const std::string &target)
{
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    switch (kind) {
    case HostileKind::Idle:
        return {};
    case HostileKind::SlowHeaders:
    case HostileKind::Flood:
        return "GET " + target + " HTTP/1.1\r\n" + host;
    case HostileKind::TrickledBody:
        return "POST " + target + " HTTP/1.1\r\n" + host +
               "Content-Type: text/plain\r\nContent-Length: " + std::to_string(kLargeBody) + "\r\n\r\n";
    }
    return {};
}

}  // namespace

const char *hostileKindName(HostileKind kind)
{
    switch (kind) {
    case HostileKind::Idle:
        return "idle";
    case HostileKind::SlowHeaders:
        return "slow headers";
    case HostileKind::TrickledBody:
        return "trickled body";
    case HostileKind::Flood:
        return "flood";
    }
    return "?";
}

CHostileClients::CHostileClients(uint16_t port, HostileKind kind, int count, std::string target)
    : port_(port), kind_(kind), target_(std::move(target)), count_(count)
{
    // The thread starts only when the wake pipe was made. Without it, waitConnected never succeeds
    // and the destructor has nothing to join.
    if (pipe2(wake_, O_CLOEXEC) == 0)
        thread_ = std::thread(&CHostileClients::run, this);
}

CHostileClients::~CHostileClients()
{
    if (thread_.joinable()) {
        (void)!write(wake_[1], "x", 1);
        thread_.join();
    }
    for (int fd : wake_) {
        if (fd >= 0)
            close(fd);
    }
}

bool CHostileClients::waitConnected(std::chrono::milliseconds timeout) const
{
    const auto deadline = Clock::now() + timeout;
    // connected_ is raised only in the first round of opens, not by reopens, so it never goes past
    // count_.
    while (connected_.load() < count_) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);  // polling a counter another thread raises
    }
    return true;
}

void CHostileClients::run()
{
    // A slot holds -1 while its connection is down; the loop below tries to reopen such slots on
    // every pass.
    std::vector<int> sockets(size_t(count_), -1);
    const std::string first = opening(kind_, port_, target_);
    const auto open = [&](int &fd) {
        fd = connectTo(port_);
        if (fd >= 0)
            sendAll(fd, first);
    };
    for (int &fd : sockets) {
        open(fd);
        if (fd >= 0)
            ++connected_;
    }
    auto nextTrickle = Clock::now() + kTrickle;
    for (;;) {
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}};
        for (int fd : sockets)
            watched.push_back({fd, POLLIN, 0});
        const bool flood = kind_ == HostileKind::Flood;
        // Time left to the next trickle, clamped at zero below, because poll treats a negative
        // timeout as waiting forever. Flood ignores it and wakes every 10 ms.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTrickle - Clock::now());
        const int ready = poll(watched.data(), watched.size(),
                               flood ? int(kFloodPeriod.count()) : int(std::max(wait.count(), 0L)));
        // A poll error or a byte on the wake pipe ends the loop; the sockets are closed after it.
        if (ready < 0 || (watched[0].revents & POLLIN))
            break;
        for (size_t i = 0; i < sockets.size(); ++i) {
            int &fd = sockets[i];
            const short events = watched[i + 1].revents;
            char sink[4096];
            // A slot counts as closed by the server when it has no socket, or when poll reported
            // input, hang-up or error and recv then returned 0 or failed. Any bytes the server did
            // send are read and dropped by that same recv.
            const bool serverClosed =
                fd < 0 || ((events & (POLLIN | POLLHUP | POLLERR)) && recv(fd, sink, sizeof sink, 0) <= 0);
            // Flood recycles every slot on each pass, open or not. Only a real server close raises
            // closed_, so closedByServer counts server closes under Flood too.
            if (serverClosed || flood) {
                if (fd >= 0) {
                    close(fd);
                    if (serverClosed)
                        ++closed_;
                }
                open(fd);
            }
        }
        // The next trickle time is taken from now before sending, so trickles stay at least 300 ms
        // apart even after a slow pass.
        if (Clock::now() >= nextTrickle) {
            nextTrickle = Clock::now() + kTrickle;
            for (int fd : sockets) {
                if (fd >= 0 && kind_ == HostileKind::SlowHeaders)
                    sendAll(fd, "X");
                else if (fd >= 0 && kind_ == HostileKind::TrickledBody)
                    sendAll(fd, "a");
            }
        }
    }
    for (int fd : sockets) {
        if (fd >= 0)
            close(fd);
    }
}

}  // namespace httptest

/*
 * Connects the zncp library to a real UDP socket for tests. send() carries the library's datagrams
 * to the simulator's port, and timerStart() and timerCancel() keep timers in a map that runUntil()
 * fires from the test's own loop. runUntil() also hands each received datagram to
 * ZNCP_HandleReceivedPacket with its source address. The callbacks capture nothing, so they reach
 * the live instance through the static current() slot, which the constructor sets and the
 * destructor clears.
 */
#pragma once
// A real host for libzncp_lib.so: one UDP socket (the platform's), timers run by the test's own loop, and
// callbacks recorded as text. Address 0 goes to a target the test chooses (loopback or a
// namespace broadcast), other addresses to themselves, always at the simulator's port.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/udp_socket.h"
#include "zncp_lib/host_config.h"
#include "zncp_lib/zncp.h"

namespace zncp_test {

class UdpHost {
public:
    // One slot shared by all instances, read by the callbacks, which get no context argument.
    static UdpHost *&current()
    {
        static UdpHost *host = nullptr;
        return host;
    }

    UdpHost() { current() = this; }
    ~UdpHost() { current() = nullptr; }

    // Where address 0 goes, and the simulator's port in place of the device port.
    void aim(uint32_t zeroTarget, uint16_t devicePort)
    {
        zeroTarget_ = zeroTarget;
        devicePort_ = devicePort;
    }

    bool open(uint32_t localAddress)
    {
        if (!socket_.open())
            return false;
        // Broadcast is enabled so that address 0 can be aimed at a broadcast address.
        socket_.setOption(SOL_SOCKET, SO_BROADCAST, 1);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = localAddress;
        return socket_.bind(local);
    }

    static ZncpHostConfig config() { return zncp::hostConfigOf<UdpHost>(); }

    static ZncpCallbacks callbacks()
    {
        ZncpCallbacks c{};
        c.size = sizeof c;
        // The lambdas capture nothing, so they convert to the library's function pointers. They
        // log through record(), which goes through current().
        c.opened = [](int session, uint32_t) { return record("opened " + std::to_string(session)); };
        c.ended = [](int session, int reason) {
            record("ended " + std::to_string(session) + " " + std::to_string(reason));
            // After logging the end, the session is closed at once from within the callback.
            ZNCP_CloseSession(session);
            return 0;
        };
        c.onTag = [](int, int type, unsigned length, const unsigned char *payload, uint32_t status) {
            std::string text = "tag " + std::to_string(type) + " status " + std::to_string(status);
            // Payload bytes are appended in decimal: a type 1 tag with status 0 and payload 0, 4
            // gives "tag 1 status 0 0 4".
            for (unsigned i = 0; i < length; ++i)
                text += " " + std::to_string(payload[i]);
            return record(text);
        };
        c.onBegin = [](int, int kind) { return record("begin " + std::to_string(kind)); };
        c.onEnd = [](int) { return record("end"); };
        return c;
    }

    // Serves the socket and the timers until done() or the time is up.
    bool runUntil(const std::function<bool()> &done, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // done() is checked before the deadline, so a condition that is already true returns true
        // even with a timeout of 0. Each step fires due timers, then waits at most 5 ms for one
        // datagram.
        while (!done()) {
            if (Clock::now() >= deadline)
                return false;
            fireDueTimers();
            if (socket_.wait(kLoopStepNs) == platform::UdpSocket::Wait::Readable) {
                unsigned char datagram[2048];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const long received = socket_.receiveFrom(datagram, sizeof datagram, from, length);
                if (received > 0)
                    ZNCP_HandleReceivedPacket(datagram, unsigned(received),
                                              reinterpret_cast<const unsigned char *>(&from.sin_addr.s_addr));
            }
        }
        return true;
    }

    size_t count(const std::string &event) const
    {
        size_t n = 0;
        // Counts exact matches only.
        for (const std::string &e : events)
            n += e == event;
        return n;
    }

    std::vector<std::string> events;
    std::vector<uint32_t> sentTo;  // the address argument of every send

private:
    template <class Host>
    friend ZncpHostConfig zncp::hostConfigOf();

    // Answers -1 for every lookup.
    static int keyLookup(unsigned char *, uint32_t) { return -1; }
    using Clock = std::chrono::steady_clock;
    // 5 ms per loop step, which bounds how late a timer fires while no datagram arrives.
    static constexpr long long kLoopStepNs = 5000000;

    struct Timer {
        Clock::time_point due;
        ZncpTimerProc callback;
        uint32_t argument;
    };

    static int record(std::string event)
    {
        current()->events.push_back(std::move(event));
        return 0;
    }

    static int send(void *context, const void *datagram, unsigned length, uint32_t ipv4, uint16_t port, int)
    {
        auto *host = static_cast<UdpHost *>(context);
        host->sentTo.push_back(ipv4);
        // The port arrives in network byte order. A send to any port but 22333 fails with -1, yet
        // is still recorded in sentTo. Every datagram goes to devicePort_ instead of the device
        // port.
        if (port != htons(22333))
            return -1;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        // Address 0 is replaced by the chosen target, and any other address is used as given.
        to.sin_addr.s_addr = ipv4 ? ipv4 : host->zeroTarget_;
        to.sin_port = htons(host->devicePort_);
        return host->socket_.sendTo(datagram, length, to) == long(length) ? 0 : -1;
    }
    static uint16_t timerStart(void *context, unsigned ms, ZncpTimerProc callback, uint32_t argument)
    {
        auto *host = static_cast<UdpHost *>(context);
        // Handles count up from 1 and serve as map keys, so fireDueTimers visits due timers in
        // handle order, not due-time order.
        const uint16_t handle = host->nextHandle_++;
        host->timers_[handle] = {Clock::now() + std::chrono::milliseconds(ms), callback, argument};
        return handle;
    }
    static uint16_t timerRestart(void *, uint16_t handle, unsigned) { return handle; }
    static uint16_t timerCancel(void *context, uint16_t handle)
    {
        // Cancelling an unknown handle, or one that has already fired, erases nothing.
        static_cast<UdpHost *>(context)->timers_.erase(handle);
        return handle;
    }

    void fireDueTimers()
    {
        for (auto it = timers_.begin(); it != timers_.end();) {
            if (it->second.due > Clock::now()) {
                ++it;
                continue;
            }
            // The timer is copied and erased before its callback runs, so the callback may start
            // or cancel timers. The scan then restarts from the beginning because the map may have
            // changed.
            const Timer timer = it->second;
            const uint16_t handle = it->first;
            timers_.erase(it);
            timer.callback(handle, timer.argument);
            it = timers_.begin();
        }
    }

    platform::UdpSocket socket_;
    uint32_t zeroTarget_ = 0;
    uint16_t devicePort_ = 0;
    std::map<uint16_t, Timer> timers_;
    uint16_t nextHandle_ = 1;
};

}  // namespace zncp_test

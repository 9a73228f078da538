#pragma once
#include "platform/udp_socket.h"
#include "platform/wake_event.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace boardrecovery {

// The job's datagram socket: the platform's, with the wake-up its loop needs. The job's
// messages speak of the WinSock layer it stands in for, which reports version 1.1.
// Failures return false or -1 and leave errno as the error code the messages print.
class UdpSocket : public platform::UdpSocket {
public:
    static constexpr int kLayerMajor = 1;
    static constexpr int kLayerMinor = 1;

    // Waits until a datagram is waiting, wake() was called or timeoutNs passed.
    Wait wait(long long timeoutNs) { return platform::UdpSocket::wait(timeoutNs, &wake_); }
    // Any thread: ends the current or next wait() with Woken (once for any number of calls).
    void wake() { wake_.signal(); }

    static int lastError();
    // AF_INET address with port (host order); inet_addr semantics for the text ("" = any).
    static sockaddr_in address(const std::string &text, uint16_t port);
    static bool sameSender(const sockaddr_in &a, const sockaddr_in &b, socklen_t length);

private:
    platform::WakeEvent wake_;
};

}  // namespace boardrecovery

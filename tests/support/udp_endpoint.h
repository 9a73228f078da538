#pragma once
#include "platform/udp_socket.h"

#include <cstdint>
#include <functional>

namespace testsupport {

// A non-blocking UDP socket (the platform's) bound to an address of the loopback range.
class UdpEndpoint {
public:
    // address in host byte order; port 0 picks a free one.
    explicit UdpEndpoint(uint32_t address = 0x7F000001u, uint16_t port = 0);
    ~UdpEndpoint();
    UdpEndpoint(const UdpEndpoint &) = delete;
    UdpEndpoint &operator=(const UdpEndpoint &) = delete;

    uint16_t port() const { return port_; }
    int fd() const { return socket_.fd(); }

    // address and port in network byte order, as the protocol libraries pass them.
    bool sendTo(const void *data, unsigned length, uint32_t address, uint16_t port);
    // Waits at most timeoutNs for the socket to become readable.
    bool waitReadable(int64_t timeoutNs);
    // Hands every waiting datagram to sink (data, length, address, port, both network order).
    unsigned drain(const std::function<void(const uint8_t *, unsigned, uint32_t, uint16_t)> &sink);

private:
    platform::UdpSocket socket_;
    uint16_t port_ = 0;
};

}  // namespace testsupport

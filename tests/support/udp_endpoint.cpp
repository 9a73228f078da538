/*
 * Wraps the platform UDP socket as a non-blocking endpoint that is bound during construction. The
 * constructor takes a host-order address and port, while sendTo and drain take and give network
 * order. drain reads until the socket yields no datagram, so callers wait with waitReadable and
 * then drain.
 */
#include "tests/support/udp_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

namespace {

// One stack buffer is reused for every read in drain, so a sink must copy anything it keeps.
constexpr unsigned kDatagramBuffer = 8192;
// Room for a burst of replies from hundreds of simulated devices.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

}  // namespace

UdpEndpoint::UdpEndpoint(uint32_t address, uint16_t port)
{
    if (!socket_.open() || !socket_.setNonBlocking())
        throw std::runtime_error("socket failed");
    // The result is ignored, so a lower system limit does not fail construction.
    socket_.setReceiveBuffer(kReceiveBufferBytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    if (!socket_.bind(local))
        throw std::runtime_error("bind failed");
    // Read back after bind, so port() gives the port the system picked when 0 was asked for.
    port_ = ntohs(socket_.localAddress().sin_port);
}

UdpEndpoint::~UdpEndpoint() = default;

bool UdpEndpoint::sendTo(const void *data, unsigned length, uint32_t address, uint16_t port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = port;
    // A partial send counts as a failure.
    return socket_.sendTo(data, length, peer) == long(length);
}

bool UdpEndpoint::waitReadable(int64_t timeoutNs)
{
    return socket_.wait(timeoutNs) == platform::UdpSocket::Wait::Readable;
}

unsigned UdpEndpoint::drain(const std::function<void(const uint8_t *, unsigned, uint32_t, uint16_t)> &sink)
{
    unsigned count = 0;
    uint8_t buffer[kDatagramBuffer];
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const long n = socket_.receiveFrom(buffer, sizeof buffer, peer, length);
        if (n < 0) {
            // An interrupted read is retried; any other negative result ends the drain and returns
            // the number handed to sink.
            if (n == -1 && errno == EINTR)
                continue;
            return count;
        }
        ++count;
        sink(buffer, unsigned(n), peer.sin_addr.s_addr, peer.sin_port);
    }
}

}  // namespace testsupport

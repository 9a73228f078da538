#include "tests/support/udp_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr unsigned kDatagramBuffer = 8192;
// Room for a burst of replies from hundreds of simulated devices.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

}  // namespace

UdpEndpoint::UdpEndpoint(uint32_t address, uint16_t port)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket failed");
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd_);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length);
    port_ = ntohs(local.sin_port);
}

UdpEndpoint::~UdpEndpoint()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool UdpEndpoint::sendTo(const void *data, unsigned length, uint32_t address, uint16_t port)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = port;
    return ::sendto(fd_, data, length, 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer) ==
           ssize_t(length);
}

bool UdpEndpoint::waitReadable(int64_t timeoutNs) const
{
    pollfd p{fd_, POLLIN, 0};
    const timespec timeout{time_t(timeoutNs / 1000000000), long(timeoutNs % 1000000000)};
    return ::ppoll(&p, 1, &timeout, nullptr) > 0;
}

unsigned UdpEndpoint::drain(const std::function<void(const uint8_t *, unsigned, uint32_t, uint16_t)> &sink)
{
    unsigned count = 0;
    uint8_t buffer[kDatagramBuffer];
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const ssize_t n =
            ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&peer), &length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return count;
        }
        ++count;
        sink(buffer, unsigned(n), peer.sin_addr.s_addr, peer.sin_port);
    }
}

}  // namespace testsupport

/*
 * Thin wrappers over one IPv4 UDP descriptor: each method makes the matching system call on fd_
 * and returns its outcome. receiveFrom never blocks, so any waiting is left to wait. wait uses
 * ppoll, which can also watch a WakeEvent's descriptor so that another thread can end the wait
 * early.
 */
#include "platform/udp_socket.h"

#include "platform/wake_event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

constexpr long long kNanosecondsPerSecond = 1000000000;

}  // namespace

UdpSocket::~UdpSocket()
{
    close();
}

bool UdpSocket::open()
{
    close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd_ >= 0;
}

bool UdpSocket::close()
{
    // fd_ is cleared before closing, so even a failed close leaves the object closed.
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool UdpSocket::setOption(int level, int name, int value)
{
    return ::setsockopt(fd_, level, name, &value, sizeof value) == 0;
}

bool UdpSocket::setNonBlocking()
{
    const int flags = ::fcntl(fd_, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool UdpSocket::bind(const sockaddr_in &local)
{
    return ::bind(fd_, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
}

sockaddr_in UdpSocket::localAddress() const
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return sockaddr_in{};
    return bound;
}

bool UdpSocket::setReceiveBuffer(int bytes)
{
    // The FORCE options pass the system cap but need privilege; without it the plain option
    // applies, capped.
    return setOption(SOL_SOCKET, SO_RCVBUFFORCE, bytes) || setOption(SOL_SOCKET, SO_RCVBUF, bytes);
}

bool UdpSocket::setSendBuffer(int bytes)
{
    return setOption(SOL_SOCKET, SO_SNDBUFFORCE, bytes) || setOption(SOL_SOCKET, SO_SNDBUF, bytes);
}

int UdpSocket::receiveBufferSize() const
{
    int bytes = 0;
    socklen_t length = sizeof bytes;
    if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0)
        return 0;
    // Linux reports twice the size asked for: the other half is its own bookkeeping.
    return bytes / 2;
}

long UdpSocket::sendTo(const void *data, size_t length, const sockaddr_in &to)
{
    return ::sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

long UdpSocket::sendFrom(const void *data, size_t length, const sockaddr_in &to, uint32_t source)
{
    if (source == 0)
        return sendTo(data, length, to);
    iovec bytes{const_cast<void *>(data), length};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in *>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    // This buffer has room and alignment for exactly one IP_PKTINFO control message.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // ipi_spec_dst sets the source address; ipi_ifindex 0 leaves the outgoing interface to
    // routing.
    info.ipi_spec_dst.s_addr = source;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    return ::sendmsg(fd_, &message, MSG_NOSIGNAL);
}

long UdpSocket::receiveFrom(void *buffer, size_t size, sockaddr_in &from, socklen_t &fromLength)
{
    // recvfrom reads this length and writes back the address size, so it is reset on each call.
    fromLength = sizeof from;
    from = sockaddr_in{};
    const long n =
        ::recvfrom(fd_, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLength);
    // Only an empty queue becomes kNothingWaiting; other errors return -1 with errno intact.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return kNothingWaiting;
    return n;
}

UdpSocket::Wait UdpSocket::wait(long long timeoutNs, WakeEvent *wake)
{
    // Without wake, only the first entry is passed to ppoll.
    pollfd watched[2] = {{fd_, POLLIN, 0}, {wake ? wake->fd() : -1, POLLIN, 0}};
    // For example, 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    const timespec timeout{time_t(timeoutNs / kNanosecondsPerSecond),
                           long(timeoutNs % kNanosecondsPerSecond)};
    // Zero is a timeout, and -1 covers EINTR and other errors alike.
    if (::ppoll(watched, wake ? 2 : 1, &timeout, nullptr) <= 0)
        return Wait::TimedOut;
    // Wake is checked first: when both are ready the call reports Woken, and the datagram stays
    // for the next receive.
    if (wake && (watched[1].revents & POLLIN)) {
        wake->clear();
        return Wait::Woken;
    }
    return Wait::Readable;
}

}  // namespace platform

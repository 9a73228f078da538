#include "boardrecovery/udp_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace boardrecovery {

UdpSocket::UdpSocket() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

UdpSocket::~UdpSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

bool UdpSocket::open()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd_ >= 0;
}

bool UdpSocket::bind(const sockaddr_in &local)
{
    return ::bind(fd_, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
}

// Linux caps the plain options at the system maximum (often 208 KiB); the forcing variants
// give the full size when the program may use them, as the burst of replies needs.
bool UdpSocket::setReceiveBuffer(int bytes)
{
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0 ||
           ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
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

bool UdpSocket::setSendBuffer(int bytes)
{
    return ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) == 0 ||
           ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool UdpSocket::close()
{
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
}

long UdpSocket::sendTo(const uint8_t *bytes, size_t count, const sockaddr_in &to)
{
    return ::sendto(fd_, bytes, count, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

UdpSocket::Wait UdpSocket::wait(long long timeoutNs)
{
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    timespec ts{time_t(timeoutNs / 1000000000), long(timeoutNs % 1000000000)};
    if (::ppoll(p, 2, &ts, nullptr) <= 0)
        return Wait::TimedOut;
    if (p[1].revents & POLLIN) {
        uint64_t count = 0;
        (void)!::read(wakeFd_, &count, sizeof count);
        return Wait::Woken;
    }
    return Wait::Readable;
}

void UdpSocket::wake()
{
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

long UdpSocket::receiveFrom(uint8_t *buffer, size_t size, sockaddr_in &from, socklen_t &fromLength)
{
    fromLength = sizeof from;
    std::memset(&from, 0, sizeof from);
    long n = ::recvfrom(fd_, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return -2;
    return n;
}

int UdpSocket::lastError()
{
    return errno;
}

sockaddr_in UdpSocket::address(const std::string &text, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = text.empty() ? htonl(INADDR_ANY) : inet_addr(text.c_str());
    return a;
}

bool UdpSocket::sameSender(const sockaddr_in &a, const sockaddr_in &b, socklen_t length)
{
    return length == sizeof(sockaddr_in) && std::memcmp(&a, &b, sizeof(sockaddr_in)) == 0;
}

}  // namespace boardrecovery

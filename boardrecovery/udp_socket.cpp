/*
 * Static helpers: errno as the error code, IPv4 address building and sender comparison.
 */
#include "boardrecovery/udp_socket.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

namespace boardrecovery {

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
    // Same sender only when the address length and all the bytes, padding included, match.
    return length == sizeof(sockaddr_in) && std::memcmp(&a, &b, sizeof(sockaddr_in)) == 0;
}

}  // namespace boardrecovery

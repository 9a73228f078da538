/*
 * Forwards each socket operation to the platform UDP socket and turns its outcome into a bool or
 * byte count, recording errno, or kErrorNotASocket when the socket is closed, as the last error
 * whenever a call fails.
 */
#include "lanlocator/devices/base_socket.h"

#include "platform/last_error.h"

#include <cerrno>

namespace sockets {

namespace {

constexpr uint32_t kErrorNotASocket = 10038;

// Reached only after a call has returned false, through the short-circuit "||", so errno still
// holds that call's error.
bool failed()
{
    platform::setLastError(platform::errorFromErrno(errno));
    return false;
}

bool closedSocket()
{
    platform::setLastError(kErrorNotASocket);
    return false;
}

}  // namespace

bool base_socket::create()
{
    return socket_.open() || failed();
}

void base_socket::close()
{
    socket_.close();
}

bool base_socket::bind(const sockaddr_in &address)
{
    if (!isOpen())
        return closedSocket();
    return socket_.bind(address) || failed();
}

long base_socket::sendTo(const void *data, size_t length, const sockaddr_in &to)
{
    if (!isOpen()) {
        closedSocket();
        return -1;
    }
    const long n = socket_.sendTo(data, length, to);
    if (n < 0)
        failed();
    return n < 0 ? -1 : n;
}

bool base_socket::prepare()
{
    if (!isOpen())
        return closedSocket();
    return socket_.setNonBlocking() || failed();
}

bool base_socket::setOption(int level, int name, int value)
{
    if (!isOpen())
        return closedSocket();
    return socket_.setOption(level, name, value) || failed();
}

}  // namespace sockets

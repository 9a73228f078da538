#include "lanlocator/devices/base_socket.h"

#include "platform/last_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sockets {

namespace {

constexpr uint32_t kErrorNotASocket = 10038;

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

base_socket::~base_socket()
{
    close();
}

bool base_socket::create(int type)
{
    close();
    m_handle = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    return m_handle >= 0 || failed();
}

void base_socket::close()
{
    if (m_handle >= 0) {
        ::close(m_handle);
        m_handle = -1;
    }
}

bool base_socket::bind(const sockaddr_in &address)
{
    if (!isOpen())
        return closedSocket();
    return ::bind(m_handle, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 || failed();
}

long base_socket::sendTo(const void *data, size_t length, const sockaddr_in &to)
{
    if (!isOpen()) {
        closedSocket();
        return -1;
    }
    const ssize_t n =
        ::sendto(m_handle, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (n < 0) {
        failed();
        return -1;
    }
    return long(n);
}

bool base_socket::prepare()
{
    if (!isOpen())
        return closedSocket();
    const int flags = fcntl(m_handle, F_GETFL, 0);
    return (flags >= 0 && fcntl(m_handle, F_SETFL, flags | O_NONBLOCK) == 0) || failed();
}

bool base_socket::setOption(int level, int name, int value)
{
    if (!isOpen())
        return closedSocket();
    return setsockopt(m_handle, level, name, &value, sizeof value) == 0 || failed();
}

}  // namespace sockets

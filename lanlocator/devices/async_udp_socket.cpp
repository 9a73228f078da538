#include "lanlocator/devices/async_udp_socket.h"

#include <sys/socket.h>

namespace sockets {

async_udp_socket::async_udp_socket(platform::CompletionPort *port, uintptr_t key,
                                   async_data_receiver *receiver)
    : m_port(port), m_key(key), m_receiver(receiver)
{
    m_receiveOperation.owner = this;
}

async_udp_socket::~async_udp_socket()
{
    if (isOpen())
        m_port->dissociate(handle());
}

bool async_udp_socket::prepare()
{
    return base_socket::prepare() && setOption(SOL_SOCKET, SO_BROADCAST, 1) &&
           m_port->associate(handle(), m_key);
}

bool async_udp_socket::open(uint16_t port)
{
    if (!create(SOCK_DGRAM))
        return false;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = port;
    if (!setOption(SOL_SOCKET, SO_REUSEADDR, 1) || !prepare() || !bind(any)) {
        m_port->dissociate(handle());
        close();
        return false;
    }
    postReceive();
    return true;
}

uint16_t async_udp_socket::localPort() const
{
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (!isOpen() || getsockname(handle(), reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return 0;
    return bound.sin_port;
}

bool async_udp_socket::postReceive()
{
    m_sourceLength = sizeof m_source;
    m_source = {};
    m_receiveOperation.overlapped = {};
    return m_port->receiveFrom(handle(), &m_receiveOperation.overlapped, m_buffer, sizeof m_buffer, &m_source,
                               &m_sourceLength);
}

void async_udp_socket::onPacket(uint32_t, platform::Overlapped *overlapped)
{
    if (overlapped == &m_receiveOperation.overlapped)
        onReceiveComplete();
}

void async_udp_socket::onReceiveComplete()
{
    const platform::Overlapped &done = m_receiveOperation.overlapped;
    if (done.error == 0 && done.bytes != 0)
        deliver(m_source.sin_addr.s_addr, m_source.sin_port, m_buffer, done.bytes);
    // Errors and empty datagrams are dropped; receiving goes on either way.
    postReceive();
}

void async_udp_socket::deliver(uint32_t address, uint16_t port, const uint8_t *data, unsigned length)
{
    if (m_receiver)
        m_receiver->datagramReceived(address, port, data, length);
}

}  // namespace sockets

/*
 * Runs a UDP socket through a completion port with one receive always posted. open creates,
 * configures and binds the socket, then posts the first receive. onPacket routes the completed
 * record to onReceiveComplete, which delivers the datagram and posts the next receive. buffer_,
 * source_ and the operation record are reused by every receive.
 */
#include "lanlocator/devices/async_udp_socket.h"

#include <sys/socket.h>

namespace sockets {

async_udp_socket::async_udp_socket(platform::CompletionPort *port, uintptr_t key,
                                   async_data_receiver *receiver)
    : port_(port), key_(key), receiver_(receiver)
{
    // The record names this socket so owned_overlapped::ownerOf can find it from a completed
    // operation.
    receiveOperation_.owner = this;
}

async_udp_socket::~async_udp_socket()
{
    if (isOpen())
        port_->dissociate(handle());
}

bool async_udp_socket::prepare()
{
    // Enables broadcast and ties the handle to the port under key_; the && chain stops at the
    // first failure.
    return base_socket::prepare() && setOption(SOL_SOCKET, SO_BROADCAST, 1) &&
           port_->associate(handle(), key_);
}

bool async_udp_socket::open(uint16_t port)
{
    if (!create())
        return false;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = port;
    // On any failure the handle is dissociated from the port and closed before returning false.
    if (!setOption(SOL_SOCKET, SO_REUSEADDR, 1) || !prepare() || !bind(any)) {
        port_->dissociate(handle());
        close();
        return false;
    }
    postReceive();
    return true;
}

uint16_t async_udp_socket::localPort() const
{
    return localAddress().sin_port;
}

bool async_udp_socket::postReceive()
{
    // The length, address and record are reset for each receive because the previous completion
    // wrote into them.
    sourceLength_ = sizeof source_;
    source_ = {};
    receiveOperation_.overlapped = {};
    return port_->receiveFrom(handle(), &receiveOperation_.overlapped, buffer_, sizeof buffer_, &source_,
                              &sourceLength_);
}

void async_udp_socket::onPacket(uint32_t, platform::Overlapped *overlapped)
{
    // Completions of any other record are ignored.
    if (overlapped == &receiveOperation_.overlapped)
        onReceiveComplete();
}

void async_udp_socket::onReceiveComplete()
{
    const platform::Overlapped &done = receiveOperation_.overlapped;
    if (done.error == 0 && done.bytes != 0)
        deliver(source_.sin_addr.s_addr, source_.sin_port, buffer_, done.bytes);
    // Errors and empty datagrams are dropped; receiving goes on either way.
    postReceive();
}

void async_udp_socket::deliver(uint32_t address, uint16_t port, const uint8_t *data, unsigned length)
{
    if (receiver_)
        receiver_->datagramReceived(address, port, data, length);
}

}  // namespace sockets

#pragma once
#include "platform/udp_socket.h"

#include <cstddef>
#include <cstdint>

#include <netinet/in.h>

namespace sockets {

// A thin owner of one IPv4 datagram socket (-1 when closed) over the platform's. Each call
// returns the system call's outcome; on a closed socket it fails. Failures set the last error.
class base_socket {
public:
    base_socket() = default;
    virtual ~base_socket() = default;
    base_socket(const base_socket &) = delete;
    base_socket &operator=(const base_socket &) = delete;

    bool isOpen() const { return socket_.isOpen(); }
    int handle() const { return socket_.fd(); }

    bool create();
    void close();

    virtual bool bind(const sockaddr_in &address);
    // Bytes sent, or -1.
    virtual long sendTo(const void *data, size_t length, const sockaddr_in &to);
    // Non-blocking mode.
    virtual bool prepare();

protected:
    bool setOption(int level, int name, int value);
    // The bound address; all zero when closed.
    sockaddr_in localAddress() const { return socket_.localAddress(); }

private:
    platform::UdpSocket socket_;
};

}  // namespace sockets

#pragma once
#include <cstdint>

namespace sockets {

// Receives each datagram of an asynchronous socket, synchronously on the
// completion thread; the data is valid only during the call.
class async_data_receiver {
public:
    // address: IPv4 as it lies in memory (network order); port in network order.
    virtual void datagramReceived(uint32_t address, uint16_t port, const uint8_t *data, unsigned length) = 0;

protected:
    ~async_data_receiver() = default;
};

}  // namespace sockets

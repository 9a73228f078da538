#pragma once
#include "lanlocator/devices/base_socket.h"
#include "platform/completion_port.h"

namespace sockets {

class async_socket;

// An operation record that goes through a completion port, followed by its owner,
// so the dispatcher finds the socket from the completed record alone.
struct owned_overlapped {
    platform::Overlapped overlapped;
    async_socket *owner = nullptr;

    static async_socket *ownerOf(platform::Overlapped *overlapped)
    {
        return reinterpret_cast<owned_overlapped *>(overlapped)->owner;
    }
};

// Base of the sockets whose operations complete through a completion port.
class async_socket : public base_socket {
public:
    // Dispatches one completed operation of this socket.
    virtual void onPacket(uint32_t bytes, platform::Overlapped *overlapped) = 0;
};

}  // namespace sockets

#pragma once
#include "lanlocator/devices/async_data_receiver.h"
#include "lanlocator/devices/async_socket.h"

namespace sockets {

// A UDP socket that keeps exactly one receive outstanding on a completion port and
// hands each datagram to its receiver; sends are synchronous.
class async_udp_socket : public async_socket {
public:
    static constexpr size_t kReceiveBufferSize = 8096;

    async_udp_socket(platform::CompletionPort *port, uintptr_t key, async_data_receiver *receiver);
    ~async_udp_socket() override;

    // Creates, prepares and binds to the wildcard address at port (network order;
    // 0 lets the system choose) and posts the first receive.
    bool open(uint16_t port);
    // The bound port in network order, 0 when closed.
    uint16_t localPort() const;

    void onPacket(uint32_t bytes, platform::Overlapped *overlapped) override;
    bool prepare() override;

protected:
    virtual void onReceiveComplete();
    // True when the receive completed at once (its completion is queued all the same).
    virtual bool postReceive();
    virtual void deliver(uint32_t address, uint16_t port, const uint8_t *data, unsigned length);

private:
    platform::CompletionPort *port_;
    uintptr_t key_;
    async_data_receiver *receiver_;
    owned_overlapped receiveOperation_;
    uint8_t buffer_[kReceiveBufferSize];
    sockaddr_in source_{};
    socklen_t sourceLength_ = sizeof(sockaddr_in);
};

}  // namespace sockets

#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace platform {

class WakeEvent;

// One IPv4 datagram socket (close-on-exec), the one every program and the device layer
// build on. Each call returns the system call's outcome and leaves errno as the system
// set it; on a closed socket calls fail with EBADF.
class UdpSocket {
public:
    enum class Wait { TimedOut, Readable, Woken };
    // receiveFrom's answer when no datagram waits.
    static constexpr long kNothingWaiting = -2;

    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    bool open();
    // True when it was closed already or closes cleanly.
    bool close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool setOption(int level, int name, int value);
    bool setNonBlocking();
    bool bind(const sockaddr_in &local);
    // The bound address and port; all zero when there is none.
    sockaddr_in localAddress() const;

    // Beyond the system's cap (often 208 KiB) when the program may force it.
    bool setReceiveBuffer(int bytes);
    bool setSendBuffer(int bytes);
    // The receive buffer as granted, in the units it was asked for; 0 on error.
    int receiveBufferSize() const;

    // Bytes sent, or -1. Any thread.
    long sendTo(const void *data, size_t length, const sockaddr_in &to);
    // As sendTo, from another local address of this host (network order; 0: the bound one).
    long sendFrom(const void *data, size_t length, const sockaddr_in &to, uint32_t source);
    // One datagram without waiting: its size (0 for an empty one), -1 on error,
    // kNothingWaiting when none waits.
    long receiveFrom(void *buffer, size_t size, sockaddr_in &from, socklen_t &fromLength);
    // Waits until a datagram waits, wake (when given) is signalled or timeoutNs passed;
    // an interrupted wait counts as timed out. Woken takes the signal back.
    Wait wait(long long timeoutNs, WakeEvent *wake = nullptr);

private:
    int fd_ = -1;
};

}  // namespace platform

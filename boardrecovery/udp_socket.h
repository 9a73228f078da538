#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace boardrecovery {

// The job's datagram socket over BSD sockets, standing in for the WinSock layer the job's
// messages speak of; the layer reports version 1.1. Failures return false or -1 and leave
// errno as the error code the messages print.
class UdpSocket {
public:
    static constexpr int kLayerMajor = 1;
    static constexpr int kLayerMinor = 1;

    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    bool open();
    bool bind(const sockaddr_in &local);
    bool setReceiveBuffer(int bytes);
    // The receive buffer as granted, in the units it was asked for.
    int receiveBufferSize() const;
    bool setSendBuffer(int bytes);
    bool close();
    bool isOpen() const { return fd_ >= 0; }

    // Bytes sent, or -1. Any thread.
    long sendTo(const uint8_t *bytes, size_t count, const sockaddr_in &to);
    enum class Wait { TimedOut, Readable, Woken };
    // Waits until a datagram is waiting, wake() was called or timeoutNs passed.
    Wait wait(long long timeoutNs);
    // Any thread: ends the current or next wait() with Woken (once for any number of calls).
    void wake();
    // One datagram without waiting: its size (0 for an empty one), -1 on error, -2 when none waits.
    long receiveFrom(uint8_t *buffer, size_t size, sockaddr_in &from, socklen_t &fromLength);

    static int lastError();
    // AF_INET address with port (host order); inet_addr semantics for the text ("" = any).
    static sockaddr_in address(const std::string &text, uint16_t port);
    static bool sameSender(const sockaddr_in &a, const sockaddr_in &b, socklen_t length);

private:
    int fd_ = -1;
    int wakeFd_ = -1;
};

}  // namespace boardrecovery

// The one datagram socket and wake-up every program builds on, over real UDP on loopback.
#include "platform/udp_socket.h"
#include "platform/wake_event.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Wait lengths in nanoseconds: five seconds for events that must happen, 20 ms for events that
// must not.
constexpr long long kLongWaitNs = 5'000'000'000LL;
constexpr long long kShortWaitNs = 20'000'000LL;

// The address is converted with htonl, but the port is stored as given and must already be in
// network order. The default port 0 lets bind pick a free port.
sockaddr_in loopback(uint32_t hostOrderAddress = INADDR_LOOPBACK, uint16_t port = 0)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    address.sin_port = port;
    return address;
}

// A socket bound to a free port of the given loopback address.
struct BoundSocket {
    // A constructor cannot use ASSERT, so a failed open or bind is recorded and the test carries
    // on.
    explicit BoundSocket(uint32_t hostOrderAddress = INADDR_LOOPBACK)
    {
        EXPECT_TRUE(socket.open());
        EXPECT_TRUE(socket.bind(loopback(hostOrderAddress)));
        address = socket.localAddress();
    }
    platform::UdpSocket socket;
    sockaddr_in address{};
};

TEST(UdpSocket, ADatagramSentToItselfWakesTheWaitAndIsReceivedWithItsSender)
{
    BoundSocket a;
    BoundSocket b;
    // A nonzero port shows that bind picked a free one.
    ASSERT_NE(a.address.sin_port, 0);
    EXPECT_EQ(a.address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    const std::string text = "block 7";
    ASSERT_EQ(b.socket.sendTo(text.data(), text.size(), a.address), long(text.size()));
    ASSERT_EQ(a.socket.wait(kLongWaitNs), platform::UdpSocket::Wait::Readable);
    char buffer[64] = {};
    sockaddr_in from{};
    socklen_t fromLength = 0;
    ASSERT_EQ(a.socket.receiveFrom(buffer, sizeof buffer, from, fromLength), long(text.size()));
    EXPECT_EQ(std::string(buffer, text.size()), text);
    EXPECT_EQ(fromLength, socklen_t(sizeof from));
    // The whole sockaddr is compared byte for byte, so the sender address receiveFrom fills in
    // must match exactly what localAddress reported for b.
    EXPECT_EQ(std::memcmp(&from, &b.address, sizeof from), 0);

    // Nothing more: the receive does not wait, and says so apart from an error.
    EXPECT_EQ(a.socket.receiveFrom(buffer, sizeof buffer, from, fromLength),
              platform::UdpSocket::kNothingWaiting);
}

TEST(UdpSocket, AnEmptyDatagramIsReceivedAsZeroBytes)
{
    BoundSocket a;
    BoundSocket b;
    // A zero-length datagram still makes the socket readable, and it is received as 0 bytes.
    ASSERT_EQ(b.socket.sendTo("", 0, a.address), 0);
    ASSERT_EQ(a.socket.wait(kLongWaitNs), platform::UdpSocket::Wait::Readable);
    char buffer[8];
    sockaddr_in from{};
    socklen_t fromLength = 0;
    EXPECT_EQ(a.socket.receiveFrom(buffer, sizeof buffer, from, fromLength), 0);
}

TEST(UdpSocket, SendFromAnotherLocalAddressReachesThePeerFromThatAddress)
{
    platform::UdpSocket wildcard;
    ASSERT_TRUE(wildcard.open());
    ASSERT_TRUE(wildcard.bind(loopback(INADDR_ANY)));
    BoundSocket peer;
    const uint32_t moved = htonl(0x7F000002u);  // 127.0.0.2
    ASSERT_EQ(wildcard.sendFrom("x", 1, peer.address, moved), 1);
    ASSERT_EQ(peer.socket.wait(kLongWaitNs), platform::UdpSocket::Wait::Readable);
    char buffer[8];
    sockaddr_in from{};
    socklen_t fromLength = 0;
    ASSERT_EQ(peer.socket.receiveFrom(buffer, sizeof buffer, from, fromLength), 1);
    EXPECT_EQ(from.sin_addr.s_addr, moved);
    // Only the source address changes; the source port stays the socket's own.
    EXPECT_EQ(from.sin_port, wildcard.localAddress().sin_port);
}

TEST(UdpSocket, WaitTimesOutWithoutTrafficAndIsWokenFromAnotherThread)
{
    BoundSocket a;
    platform::WakeEvent wake;
    ASSERT_TRUE(wake.isOpen());
    // With no traffic and no signal, the short wait ends TimedOut.
    EXPECT_EQ(a.socket.wait(kShortWaitNs, &wake), platform::UdpSocket::Wait::TimedOut);

    // The signal may come before the wait starts or during it; either way the wait ends Woken,
    // since pending signals are kept.
    std::thread waker([&wake] { wake.signal(); });
    EXPECT_EQ(a.socket.wait(kLongWaitNs, &wake), platform::UdpSocket::Wait::Woken);
    waker.join();

    // Signals before a wait are kept, and any number of them ends one wait only.
    wake.signal();
    // Two signals count as one wake: the first wait consumes both, and the next wait times out.
    wake.signal();
    EXPECT_EQ(a.socket.wait(kLongWaitNs, &wake), platform::UdpSocket::Wait::Woken);
    EXPECT_EQ(a.socket.wait(kShortWaitNs, &wake), platform::UdpSocket::Wait::TimedOut);
}

TEST(UdpSocket, ClosedSocketCallsFailWithTheSystemsError)
{
    platform::UdpSocket socket;
    EXPECT_FALSE(socket.isOpen());
    // errno is cleared first, so EBADF can only have come from this sendTo.
    errno = 0;
    EXPECT_EQ(socket.sendTo("x", 1, loopback(INADDR_LOOPBACK, htons(9))), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(socket.bind(loopback()));
    EXPECT_FALSE(socket.setOption(SOL_SOCKET, SO_BROADCAST, 1));
    EXPECT_FALSE(socket.setNonBlocking());
    // A closed socket reports port 0 and a receive buffer size of 0 instead of failing.
    EXPECT_EQ(socket.localAddress().sin_port, 0);
    EXPECT_EQ(socket.receiveBufferSize(), 0);
    EXPECT_TRUE(socket.close()) << "closing a closed socket is no failure";

    ASSERT_TRUE(socket.open());
    const int fd = socket.fd();
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(socket.close());
    EXPECT_FALSE(socket.isOpen());
}

TEST(UdpSocket, BuffersAreGrantedAtLeastAsAsked)
{
    platform::UdpSocket socket;
    ASSERT_TRUE(socket.open());
    constexpr int kAsked = 64 * 1024;  // below every system's cap
    ASSERT_TRUE(socket.setReceiveBuffer(kAsked));
    // The check is GE, not EQ, because the system may grant more than asked; Linux, for example,
    // doubles SO_RCVBUF.
    EXPECT_GE(socket.receiveBufferSize(), kAsked);
    EXPECT_TRUE(socket.setSendBuffer(kAsked));
}

TEST(WakeEvent, ClearTakesBackEverySignalSoFar)
{
    platform::WakeEvent wake;
    ASSERT_TRUE(wake.isOpen());
    // clear reports whether any signal was pending. One call takes back both signals, and the call
    // after it finds none.
    EXPECT_FALSE(wake.clear());
    wake.signal();
    wake.signal();
    EXPECT_TRUE(wake.clear());
    EXPECT_FALSE(wake.clear());
}

}  // namespace

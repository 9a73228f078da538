// The completion-port stand-in on its own: posted packets, overlapped receives on a real
// UDP socket on 127.0.0.1, wake-ups from other threads and time-outs.
#include "platform/completion_port.h"
#include "platform/last_error.h"
#include "tests/support/thread_state.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int kWaitMs = 5000;
constexpr int kShortWaitMs = 50;
constexpr uintptr_t kSocketKey = 7;

// A non-blocking UDP socket bound to a free port on 127.0.0.1.
class LoopbackSocket {
public:
    LoopbackSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
        socklen_t length = sizeof address_;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address_), &length);
    }
    ~LoopbackSocket() { close(fd_); }
    int fd() const { return fd_; }
    void sendTo(const LoopbackSocket &to, const void *data, size_t length) const
    {
        sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr *>(&to.address_), sizeof to.address_);
    }
    uint16_t port() const { return ntohs(address_.sin_port); }
    // A datagram is waiting (loopback delivers soon, though not always within the send).
    bool readable() const
    {
        pollfd waiting{fd_, POLLIN, 0};
        return poll(&waiting, 1, kWaitMs) == 1;
    }

private:
    int fd_;
    sockaddr_in address_{};
};

TEST(CompletionPort, PostedPacketsComeOutInOrderAndWakeAWaiterOnAnotherThread)
{
    platform::CompletionPort port;
    ASSERT_TRUE(port.isOpen());
    platform::Overlapped first, second;
    ASSERT_TRUE(port.post(1, 10, &first));
    ASSERT_TRUE(port.post(2, 20, &second));
    platform::Completion out;
    ASSERT_EQ(port.wait(out, 0), platform::PortWait::completed);
    EXPECT_EQ(out.bytes, 1u);
    EXPECT_EQ(out.key, 10u);
    EXPECT_EQ(out.overlapped, &first);
    ASSERT_EQ(port.wait(out, 0), platform::PortWait::completed);
    EXPECT_EQ(out.overlapped, &second);

    // A waiter that sleeps is woken by a post from elsewhere: the post waits until the
    // waiter is asleep in the kernel.
    const pid_t waiter = gettid();
    std::thread poster([&] {
        for (int i = 0;
             i < kWaitMs && !testsupport::sleepsInSystemCall(waiter, {SYS_epoll_wait, SYS_epoll_pwait}); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        port.post(3, 30, nullptr);
    });
    EXPECT_EQ(port.wait(out, kWaitMs), platform::PortWait::completed);
    EXPECT_EQ(out.key, 30u);
    poster.join();
}

TEST(CompletionPort, AnEmptyWaitTimesOutWithItsErrorCode)
{
    platform::CompletionPort port;
    platform::Completion out;
    platform::setLastError(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.wait(out, kShortWaitMs), platform::PortWait::timedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kShortWaitMs - 1));
    EXPECT_EQ(platform::lastError(), platform::kErrorWaitTimeout);
    EXPECT_EQ(port.wait(out, 0), platform::PortWait::timedOut);
}

TEST(CompletionPort, AnOverlappedReceiveCompletesWhenTheDatagramArrives)
{
    platform::CompletionPort port;
    LoopbackSocket receiver, sender;
    ASSERT_TRUE(port.associate(receiver.fd(), kSocketKey));
    platform::Overlapped overlapped;
    char buffer[64];
    sockaddr_in from{};
    socklen_t fromLength = 0;

    // Nothing there yet: the receive stays pending.
    platform::setLastError(0);
    EXPECT_FALSE(port.receiveFrom(receiver.fd(), &overlapped, buffer, sizeof buffer, &from, &fromLength));
    EXPECT_EQ(platform::lastError(), platform::kErrorIoPending);
    platform::Completion out;
    EXPECT_EQ(port.wait(out, kShortWaitMs), platform::PortWait::timedOut);

    sender.sendTo(receiver, "hello", 5);
    ASSERT_EQ(port.wait(out, kWaitMs), platform::PortWait::completed);
    EXPECT_EQ(out.key, kSocketKey);
    EXPECT_EQ(out.overlapped, &overlapped);
    EXPECT_EQ(out.bytes, 5u);
    EXPECT_EQ(overlapped.error, 0u);
    EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
    EXPECT_EQ(ntohs(from.sin_port), sender.port());

    // Data already waiting: the receive completes at once, and the completion is queued all the same.
    sender.sendTo(receiver, "again!", 6);
    ASSERT_TRUE(receiver.readable());
    EXPECT_TRUE(port.receiveFrom(receiver.fd(), &overlapped, buffer, sizeof buffer, &from, &fromLength));
    ASSERT_EQ(port.wait(out, 0), platform::PortWait::completed);
    EXPECT_EQ(out.bytes, 6u);

    // Too large for the buffer: completed with the message-size error and what fitted.
    sender.sendTo(receiver, "0123456789", 10);
    ASSERT_TRUE(receiver.readable());
    char small[4];
    EXPECT_TRUE(port.receiveFrom(receiver.fd(), &overlapped, small, sizeof small, &from, &fromLength));
    ASSERT_EQ(port.wait(out, 0), platform::PortWait::completed);
    EXPECT_EQ(overlapped.error, platform::kErrorMessageSize);
    EXPECT_EQ(out.bytes, 4u);

    port.dissociate(receiver.fd());
    platform::setLastError(0);
    EXPECT_FALSE(port.receiveFrom(receiver.fd(), &overlapped, buffer, sizeof buffer, &from, &fromLength));
    EXPECT_EQ(platform::lastError(), 10038u) << "not associated: not a socket of this port";
}

}  // namespace

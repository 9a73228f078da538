/*
 * Tests the completion thread through three subclasses. One owns a UDP socket on a system-chosen
 * loopback port and records which datagrams reach its receiver. One only counts idle calls, to
 * test the stop key. One refuses initialise, to test how start reports that. The tests expect
 * start to run initialise, completions to be routed to onPacket by key, onIdle to be called when
 * the waitTime passes without work, and exit to run even after a failed initialise.
 */
#include "lanlocator/devices/async_udp_socket.h"
#include "lanlocator/devices/completion_thread.h"
#include "platform/last_error.h"
#include "tests/lanlocator_devices/device_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The completion key the socket's packets arrive under. onPacket routes by it.
constexpr uintptr_t kSocketKey = 1;
constexpr uint32_t kRefusal = 10024;

// A completion thread with one UDP socket whose receiver records every datagram.
class ReceivingThread : public threads::completion_thread, public sockets::async_data_receiver {
public:
    // Stopping here, in the derived destructor, ends the thread before the members its overrides
    // use are destroyed.
    ~ReceivingThread() override { stop(); }

    std::atomic<int> idleCalls{0};
    std::atomic<uint16_t> localPort{0};
    // Guards datagrams and sourcePorts, which the completion thread appends to and the test thread
    // reads.
    std::mutex lock;
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<uint16_t> sourcePorts;

    size_t received()
    {
        std::lock_guard<std::mutex> guard(lock);
        return datagrams.size();
    }

    void datagramReceived(uint32_t address, uint16_t sourcePort, const uint8_t *data,
                          unsigned length) override
    {
        EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
        std::lock_guard<std::mutex> guard(lock);
        datagrams.emplace_back(data, data + length);
        // The source port arrives in network byte order.
        sourcePorts.push_back(ntohs(sourcePort));
    }

protected:
    bool initialise() override
    {
        if (!completion_thread::initialise())
            return false;
        socket_ = std::make_unique<sockets::async_udp_socket>(port(), kSocketKey, this);
        // Port 0 lets the system choose. The chosen port is published through the atomic so the
        // test thread can send to it.
        if (!socket_->open(0))
            return false;
        localPort = ntohs(socket_->localPort());
        return true;
    }
    int exit(int result) override
    {
        // The socket is released in exit, on the completion thread, before the thread ends.
        socket_.reset();
        return result;
    }
    bool onPacket(uint32_t bytes, uintptr_t key, platform::Overlapped *overlapped) override
    {
        if (key == kSocketKey)
            sockets::owned_overlapped::ownerOf(overlapped)->onPacket(bytes, overlapped);
        return true;
    }
    void onIdle() override { ++idleCalls; }
    int waitTime() override { return 10; }

private:
    std::unique_ptr<sockets::async_udp_socket> socket_;
};

void sendDatagram(uint16_t port, size_t size, uint8_t fill)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A zero-length datagram is valid UDP and is still sent.
    const std::vector<uint8_t> data(size, fill);
    ASSERT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              ssize_t(size));
    close(fd);
}

TEST(CompletionThread, DropsEmptyAndOversizedDatagramsAndKeepsReceiving)
{
    ReceivingThread thread;
    ASSERT_TRUE(thread.start());
    ASSERT_NE(thread.localPort.load(), 0);

    sendDatagram(thread.localPort, 0, 0);
    // One byte over the receive buffer size. Like the empty datagram, it is expected to be
    // dropped.
    sendDatagram(thread.localPort, sockets::async_udp_socket::kReceiveBufferSize + 1, 0xEE);
    sendDatagram(thread.localPort, sockets::async_udp_socket::kReceiveBufferSize, 0x11);
    sendDatagram(thread.localPort, 3, 0x22);
    ASSERT_TRUE(devicetest::waitUntil([&] { return thread.received() >= 2; }, 10s));

    // Held for the rest of the test, so the receiver cannot append while the vectors are checked.
    std::lock_guard<std::mutex> guard(thread.lock);
    ASSERT_EQ(thread.datagrams.size(), 2u);
    EXPECT_EQ(thread.datagrams[0], std::vector<uint8_t>(sockets::async_udp_socket::kReceiveBufferSize, 0x11));
    EXPECT_EQ(thread.datagrams[1], std::vector<uint8_t>(3, 0x22));
    EXPECT_NE(thread.sourcePorts[0], 0);
}

TEST(CompletionThread, IdlesWithoutTrafficAndStopsOnlyOnTheStopKey)
{
    class StopWatcher : public threads::completion_thread {
    public:
        ~StopWatcher() override { stop(); }
        std::atomic<int> idle{0};
        platform::Overlapped *marker() { return stopMarker(); }

    protected:
        void onIdle() override { ++idle; }
        int waitTime() override { return 10; }
    } thread;
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(devicetest::waitUntil([&] { return thread.idle.load() >= 5; }, 10s));

    // The stop marker under another key is ignored: the loop keeps idling.
    ASSERT_TRUE(thread.post(0, threads::completion_thread::kStopKey + 1, thread.marker()));
    const int before = thread.idle.load();
    EXPECT_TRUE(devicetest::waitUntil([&] { return thread.idle.load() > before + 3; }, 10s));
    // Stopping from the test thread ends the loop, and the thread is then expected to report exit
    // code 0 and not started.
    thread.stop();
    EXPECT_EQ(thread.exitCode(), 0);
    EXPECT_FALSE(thread.isStarted());
}

TEST(CompletionThread, StartFailsWithTheErrorOfARefusedInitialisation)
{
    class Refusing : public threads::completion_thread {
    public:
        std::atomic<bool> exited{false};

    protected:
        bool initialise() override
        {
            platform::setLastError(kRefusal);
            return false;
        }
        int exit(int result) override
        {
            exited = true;
            return result;
        }
    } thread;
    // Cleared first, so the check below sees the code that initialise set and not a leftover.
    platform::setLastError(0);
    EXPECT_FALSE(thread.start());
    EXPECT_EQ(platform::lastError(), kRefusal);
    EXPECT_TRUE(thread.exited.load());
    EXPECT_FALSE(thread.isStarted());
    // After a failed start, the thread holds no port.
    EXPECT_EQ(thread.port(), nullptr);
}

}  // namespace

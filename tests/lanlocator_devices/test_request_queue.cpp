#include "lanlocator/devices/completion_thread.h"
#include "lanlocator/devices/request_queue.h"
#include "platform/last_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr uintptr_t kRequestKey = 2;
constexpr uintptr_t kEndKey = 3;  // ends the loop without serving what is still queued

// A completion thread that serves a request queue; each request records where it ran and
// leaves its type as the last error.
class ServingThread : public threads::completion_thread {
public:
    ServingThread()
        : queue(*this, kRequestKey, [this](int type, uintptr_t first, uintptr_t second) {
              ranOn = std::this_thread::get_id();
              platform::setLastError(uint32_t(type));
              return intptr_t(first + second);
          })
    {
    }
    ~ServingThread() override { stop(); }

    CRequestQueue queue;
    std::atomic<std::thread::id> ranOn{};
    std::promise<void> release;  // lets a kEndKey packet end the loop
    platform::Overlapped endMarker{};

protected:
    bool onPacket(uint32_t, uintptr_t key, platform::Overlapped *overlapped) override
    {
        if (key == kRequestKey)
            queue.serve(overlapped);
        if (key == kEndKey) {
            release.get_future().wait();
            return false;
        }
        return true;
    }
    int exit(int result) override
    {
        queue.threadEnded();
        return result;
    }
};

TEST(RequestQueue, RequestsRunOnTheThreadAndBringBackTheirResultAndLastError)
{
    ServingThread thread;
    ASSERT_TRUE(thread.start());
    platform::setLastError(0);
    EXPECT_EQ(thread.queue.request(7, 2, 3), 5);
    EXPECT_EQ(platform::lastError(), 7u);
    EXPECT_EQ(thread.ranOn.load(), thread.threadId());

    // Callers on several threads at once each get their own answer.
    constexpr int kCallers = 4;
    constexpr int kRequests = 50;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int i = 0; i < kRequests; ++i) {
                const intptr_t result = thread.queue.request(c + 1, uintptr_t(i), 1000);
                if (result != i + 1000 || platform::lastError() != uint32_t(c + 1))
                    ++wrong;
            }
        });
    for (std::thread &t : callers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(RequestQueue, WithoutAServingThreadTheCallerRunsTheRequest)
{
    ServingThread thread;
    EXPECT_EQ(thread.queue.request(1, 1, 1), 2);  // not started
    EXPECT_EQ(thread.ranOn.load(), std::this_thread::get_id());
    ASSERT_TRUE(thread.start());
    EXPECT_EQ(thread.queue.request(1, 2, 2), 4);
    EXPECT_NE(thread.ranOn.load(), std::this_thread::get_id());

    // The loop ends with a request still queued or about to be: its caller runs it.
    ASSERT_TRUE(thread.post(0, kEndKey, &thread.endMarker));
    std::future<intptr_t> late =
        std::async(std::launch::async, [&] { return thread.queue.request(5, 20, 1); });
    thread.release.set_value();
    EXPECT_EQ(late.get(), 21);
    EXPECT_NE(thread.ranOn.load(), thread.threadId());
    thread.stop();
    EXPECT_EQ(thread.queue.request(1, 3, 3), 6);
    EXPECT_EQ(thread.ranOn.load(), std::this_thread::get_id());
}

}  // namespace

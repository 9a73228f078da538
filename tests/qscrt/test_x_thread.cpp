/*
 * Unit tests of the qscrt thread, event and pipe wrappers. Each test takes one object through its
 * lifecycle and checks which calls succeed the first time and which fail when repeated or made out
 * of order. Worker's run can block on an event the test owns, so a test can keep the thread alive
 * past destroy and release it afterwards.
 */
#include <errno.h>

#include <atomic>

#include <gtest/gtest.h>

#include "qscrt/qscrt.h"

namespace {

struct Worker : indep::thread {
    indep::event *go = nullptr;
    std::atomic<bool> finished{false};
    void *run() override
    {
        // With no event set, run returns at once, so the first test's join does not wait long.
        if (go)
            go->wait(-1);
        finished = true;
        // A fixed pointer value lets the join test recognise the thread's own return value.
        return reinterpret_cast<void *>(uintptr_t(0x5A));
    }
};

TEST(Thread, JoinHandsOutTheResultOnce)
{
    Worker worker;
    ASSERT_TRUE(worker.create());
    EXPECT_FALSE(worker.create());
    void *result = nullptr;
    ASSERT_TRUE(worker.join(&result));
    EXPECT_EQ(result, reinterpret_cast<void *>(uintptr_t(0x5A)));
    // The result is handed out once, so a second join on the same object fails.
    EXPECT_FALSE(worker.join(&result));
}

TEST(Thread, DestroyDetachesAndJoinFails)
{
    indep::event go;
    ASSERT_TRUE(go.create());
    Worker worker;
    worker.go = &go;
    ASSERT_TRUE(worker.create());
    // The thread is still blocked on go here, so destroy acts on a live thread; after it, join is
    // refused and a second destroy fails.
    EXPECT_TRUE(worker.destroy());
    EXPECT_FALSE(worker.join(nullptr));
    EXPECT_FALSE(worker.destroy());
    go.signal();
    // Polls up to 10000 times at 1 ms, about ten seconds, for the released thread to run to its
    // end.
    for (int i = 0; i < 10000 && !worker.finished; ++i)
        usleep(1000);
    EXPECT_TRUE(worker.finished);
}

TEST(Event, AutoResetsAndRefusesASecondCreate)
{
    indep::event ev;
    EXPECT_FALSE(ev.signal());
    EXPECT_FALSE(ev.close());
    ASSERT_TRUE(ev.create());
    // Cleared first so the check sees only what the refused create leaves in errno.
    errno = 0;
    EXPECT_FALSE(ev.create());
    EXPECT_EQ(errno, 1);
    EXPECT_FALSE(ev.wait(0));
    EXPECT_TRUE(ev.signal());
    EXPECT_TRUE(ev.wait(0));
    // A second zero-timeout wait fails because the first wait consumed the signal.
    EXPECT_FALSE(ev.wait(0));  // reset by the waiter
    ev.signal();
    // reset clears a pending signal without any waiter.
    EXPECT_TRUE(ev.reset());
    EXPECT_FALSE(ev.wait(0));
    EXPECT_TRUE(ev.close());
    EXPECT_FALSE(ev.reset());
}

TEST(Pipe, MovesBytesAndClosesEachEndOnce)
{
    indep::pipe p;
    // Before create, a read fails with -1.
    EXPECT_EQ(p.read(nullptr, 0), -1);
    ASSERT_TRUE(p.create(4096));
    EXPECT_EQ(p.write("hello", 5), 5);
    char buffer[8] = {};
    EXPECT_EQ(p.read(buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_TRUE(p.closewrite());
    EXPECT_EQ(p.read(buffer, sizeof buffer), 0);  // end of data
    EXPECT_TRUE(p.closeread());
    EXPECT_FALSE(p.closeread());
    // Once the read end is closed, hread reports -1.
    EXPECT_EQ(p.hread(), -1);
    EXPECT_TRUE(p.close());
}

}  // namespace

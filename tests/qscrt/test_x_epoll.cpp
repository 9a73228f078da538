/*
 * Exercises the qscrt poller in two forms: the C-style indep::epoll_create, epoll_ctl and
 * epoll_wait calls over a fixed number of slots, and the indep::epoll class, whose wait passes
 * each result to overridable handlers. Pipes, socket pairs and a loopback TCP connection produce
 * readable, writable, hang-up, accept and connect conditions. The tests check the errno values set
 * on refusal, which conditions are reported only when asked for and which are reported on sockets
 * regardless, the order results come back in, and how handler return values cut dispatch short.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "qscrt/qscrt.h"

namespace {

TEST(CPoller, ErrorNumbers)
{
    // One slot only, so adding a second, different handle fails for lack of space.
    indep::poller *set = indep::epoll_create(1);
    ASSERT_NE(set, nullptr);
    indep::pipe a, b;
    ASSERT_TRUE(a.create(0) && b.create(0));
    indep::poll_event ev{indep::EP_IN, {1, 2, 3}};

    struct Case {
        const char *what;
        int result;
        int error;
    };
    // errno is read first, before any check can change it, and is compared only for the failing
    // cases.
    auto expect = [](const Case &c, int result) {
        int error = errno;
        EXPECT_EQ(result, c.result) << c.what;
        if (c.result < 0) {
            EXPECT_EQ(error, c.error) << c.what;
        }
    };
    expect({"add", 0, 0}, indep::epoll_ctl(set, indep::EP_CTL_ADD, a.hread(), &ev));
    // Adding a handle that is already present fails; modify and delete of an absent handle fail
    // with a different number.
    expect({"add twice", -1, 17}, indep::epoll_ctl(set, indep::EP_CTL_ADD, a.hread(), &ev));
    expect({"no free slot", -1, 12}, indep::epoll_ctl(set, indep::EP_CTL_ADD, b.hread(), &ev));
    expect({"modify absent", -1, 2}, indep::epoll_ctl(set, indep::EP_CTL_MOD, b.hread(), &ev));
    expect({"delete absent", -1, 2}, indep::epoll_ctl(set, indep::EP_CTL_DEL, b.hread(), &ev));
    expect({"null poller", -1, 22}, indep::epoll_ctl(nullptr, indep::EP_CTL_ADD, a.hread(), &ev));
    expect({"bad handle", -1, 22}, indep::epoll_ctl(set, indep::EP_CTL_ADD, -1, &ev));
    expect({"null record", -1, 22}, indep::epoll_ctl(set, indep::EP_CTL_ADD, b.hread(), nullptr));
    expect({"destroy null", -1, 22}, indep::epoll_destroy(nullptr));

    indep::poll_event out[2];
    // A timeout of 0 returns at once.
    EXPECT_EQ(indep::epoll_wait(set, out, 2, 0), 0);  // nothing pending: at once
    a.write("x", 1);
    ASSERT_EQ(indep::epoll_wait(set, out, 2, 5000), 1);
    // Only the low eight bits of events are compared; the data words come back as they were given
    // on add, here 3 in data[2].
    EXPECT_EQ(out[0].events & 0xFF, indep::EP_IN);
    EXPECT_EQ(out[0].data[2], 3u);
    expect({"delete", 0, 0}, indep::epoll_ctl(set, indep::EP_CTL_DEL, a.hread(), nullptr));
    // After the delete, the byte still waiting in the pipe is no longer reported.
    EXPECT_EQ(indep::epoll_wait(set, out, 2, 0), 0);
    EXPECT_EQ(indep::epoll_destroy(set), 0);
}

TEST(CPoller, SlotWithUnwantedHangUpComesBackWhenModified)
{
    indep::pipe p;
    ASSERT_TRUE(p.create(0));
    indep::poller *set = indep::epoll_create(1);
    indep::poll_event ev{indep::EP_OUT, {9, 0, 0}};  // a pipe only reports readable
    ASSERT_EQ(indep::epoll_ctl(set, indep::EP_CTL_ADD, p.hread(), &ev), 0);
    p.closewrite();  // the system now reports hang-up
    indep::poll_event out[1];
    // A hang-up on a pipe slot that asked only for EP_OUT is not reported, so wait times out with
    // 0.
    EXPECT_EQ(indep::epoll_wait(set, out, 1, 20), 0);
    ev.events = indep::EP_IN;
    ASSERT_EQ(indep::epoll_ctl(set, indep::EP_CTL_MOD, p.hread(), &ev), 0);
    ASSERT_EQ(indep::epoll_wait(set, out, 1, 5000), 1);  // re-armed: end of data is readable
    EXPECT_EQ(out[0].data[0], 9u);
    indep::epoll_destroy(set);
}

TEST(CPoller, SocketsReportHangUpAndResultsInSlotOrder)
{
    int first[2], second[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
    indep::poller *set = indep::epoll_create(4);
    indep::poll_event ev{indep::EP_IN | indep::EP_SOCKET, {1, 0, 0}};
    ASSERT_EQ(indep::epoll_ctl(set, indep::EP_CTL_ADD, first[0], &ev), 0);
    ev.data[0] = 2;
    ASSERT_EQ(indep::epoll_ctl(set, indep::EP_CTL_ADD, second[0], &ev), 0);
    ::close(second[1]);
    ASSERT_EQ(write(first[1], "x", 1), 1);
    indep::poll_event out[4];
    // Both sockets are reported in the order their slots were added: first the readable one (data
    // 1), then the one whose peer closed (data 2).
    ASSERT_EQ(indep::epoll_wait(set, out, 4, 5000), 2);
    EXPECT_EQ(out[0].data[0], 1u);
    EXPECT_EQ(out[0].events & 0xFF, indep::EP_IN);
    EXPECT_EQ(out[1].data[0], 2u);
    EXPECT_TRUE(out[1].events & indep::EP_CLOSE);  // closed always counts as requested
    EXPECT_TRUE(out[1].events & indep::EP_SOCKET);
    indep::epoll_destroy(set);
    ::close(first[0]);
    ::close(first[1]);
    ::close(second[0]);
}

TEST(CPoller, AcceptAndConnectComeWithReadAndWrite)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the system choose; getsockname reads the chosen port back
    // for connect.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    fcntl(client, F_SETFL, O_NONBLOCK);

    indep::poller *set = indep::epoll_create(2);
    indep::poll_event accept_ev{indep::EP_ACCEPT | indep::EP_SOCKET, {1, 0, 0}};
    indep::poll_event connect_ev{indep::EP_CONNECT | indep::EP_SOCKET, {2, 0, 0}};
    ASSERT_EQ(indep::epoll_ctl(set, indep::EP_CTL_ADD, listener, &accept_ev), 0);
    // Non-blocking: the connection completes later, which is what the poller must report.
    ASSERT_TRUE(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ||
                errno == EINPROGRESS);
    ASSERT_EQ(indep::epoll_ctl(set, indep::EP_CTL_ADD, client, &connect_ev), 0);

    // Indexed by data[0], which is 1 or 2, so entry 0 is unused; flags from every round are ORed
    // together.
    uint32_t seen[3] = {};
    indep::poll_event out[2];
    // Up to 50 waits of 100 ms each, until both sockets have reported.
    for (int round = 0; round < 50 && !(seen[1] && seen[2]); ++round) {
        int n = indep::epoll_wait(set, out, 2, 100);
        for (int i = 0; i < n; ++i)
            seen[out[i].data[0]] |= out[i].events & 0xFF;
    }
    EXPECT_EQ(seen[1], indep::EP_ACCEPT | indep::EP_IN);
    EXPECT_EQ(seen[2], indep::EP_CONNECT | indep::EP_OUT);
    // The connection is reported once; writable alone was not asked for until modified.
    EXPECT_EQ(indep::epoll_ctl(set, indep::EP_CTL_DEL, listener, nullptr), 0);
    // Neither an immediate wait nor a 20 ms wait reports the connected client again.
    EXPECT_EQ(indep::epoll_wait(set, out, 2, 0), 0);
    EXPECT_EQ(indep::epoll_wait(set, out, 2, 20), 0);
    connect_ev.events = indep::EP_OUT | indep::EP_SOCKET;
    // Once EP_OUT is asked for, the already writable socket is reported.
    ASSERT_EQ(indep::epoll_ctl(set, indep::EP_CTL_MOD, client, &connect_ev), 0);
    ASSERT_EQ(indep::epoll_wait(set, out, 2, 5000), 1);
    EXPECT_EQ(out[0].events & 0xFF, indep::EP_OUT);
    indep::epoll_destroy(set);
    ::close(client);
    ::close(listener);
}

// Logs each handler call as a letter in calls, with on_events adding "e" plus the user value;
// on_events returns events_answer, and on_write returns false when stop_on_write is set, which the
// cases use to stop dispatch.
struct Recorder : indep::epoll {
    std::string calls;
    int events_answer = 0;
    bool stop_on_write = false;
    int on_events(uint32_t, void *user) override
    {
        calls += "e" + std::to_string(reinterpret_cast<uintptr_t>(user)) + ":";
        return events_answer;
    }
    bool on_read(void *) override { return calls += "r", true; }
    bool on_write(void *) override { return calls += "w", !stop_on_write; }
    bool on_hangup(void *) override { return calls += "h", true; }
    bool on_error(void *) override { return calls += "x", true; }
    bool on_close(void *) override { return calls += "c", true; }
    bool on_urgent(void *) override { return calls += "u", true; }
};

TEST(ClassPoller, HandlersRunLastResultFirstInKindOrder)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    indep::pipe p;
    ASSERT_TRUE(p.create(0));
    Recorder poller;
    ASSERT_TRUE(poller.create(4));
    EXPECT_EQ(poller.size(), 4);
    // pair[0] is added twice with the same flags and user value, and the second add is accepted
    // too.
    ASSERT_TRUE(poller.add(p.hread(), indep::EP_IN, reinterpret_cast<void *>(1)));
    ASSERT_TRUE(poller.add(pair[0], indep::EP_IN | indep::EP_OUT, reinterpret_cast<void *>(2)));
    ASSERT_TRUE(poller.add(pair[0], indep::EP_IN | indep::EP_OUT, reinterpret_cast<void *>(2)));
    // Both handles get input, and closing pair[1] also gives pair[0] the hang-up and close seen in
    // the expected calls.
    p.write("x", 1);
    ASSERT_EQ(write(pair[1], "y", 1), 1);
    ::close(pair[1]);

    struct Case {
        int events_answer;
        bool stop_on_write;
        int result;
        const char *calls;
    };
    // With 0, pair[0] (user 2) is handled before the pipe even though it was added later, each
    // through read, write, hang-up and close in that order. An answer of 1 skips the handlers but
    // keeps the count of 2. An answer of -1 stops at the first result and wait returns -1. A false
    // from on_write also stops dispatch and gives -1.
    const Case cases[] = {
        {0, false, 2, "e2:rwhce1:r"},
        {1, false, 2, "e2:e1:"},
        {-1, false, -1, "e2:"},
        {0, true, -1, "e2:rw"},
    };
    for (const Case &c : cases) {
        poller.calls.clear();
        poller.events_answer = c.events_answer;
        poller.stop_on_write = c.stop_on_write;
        EXPECT_EQ(poller.wait(5000), c.result) << c.calls;
        EXPECT_EQ(poller.calls, c.calls);
        // The input is never read, so ready() reports 2 in every case.
        EXPECT_EQ(poller.ready(), 2);
    }
    poller.calls.clear();
    // With true as the second argument, wait still returns 2 but calls no handler.
    EXPECT_EQ(poller.wait(5000, true), 2);
    EXPECT_EQ(poller.calls, "");
    EXPECT_TRUE(poller.remove(p.hread()));
    EXPECT_FALSE(poller.remove(p.hread()));
    EXPECT_TRUE(poller.modify(p.hread(), indep::EP_IN, nullptr));  // adds it again
    ::close(pair[0]);
}

}  // namespace

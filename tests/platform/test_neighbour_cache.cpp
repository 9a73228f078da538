// The in-memory neighbour table against a real kernel table, in a namespace of the test's own.
#include "platform/neighbour_cache.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

// The longest time a look-up is retried while kernel notifications reach the cache.
constexpr auto kSettle = std::chrono::seconds(3);
constexpr const char *kPeer = "198.18.0.9";
constexpr const char *kEarlyPeer = "198.18.0.8";
constexpr unsigned kFloodRows = 300;
// The smallest buffer the kernel grants; the flood overruns it for sure.
constexpr int kTinyReceiveBuffer = 1;

bool run(const std::string &command)
{
    // Output is thrown away; only a zero exit status counts as success.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A namespace with one veth pair holding 198.18.0.1/16, removed however the test ends.
class Namespace {
public:
    // The process id in the name keeps concurrent test runs from colliding on the same namespace.
    Namespace() : name_("qvnc" + std::to_string(getpid()))
    {
        // The && chain stops at the first failing step and leaves ok_ false; the destructor still
        // deletes whatever namespace was made.
        ok_ = run("ip netns add " + name_) && run(ip() + "link add n0 type veth peer name n1") &&
              run(ip() + "addr add 198.18.0.1/16 dev n0") && run(ip() + "link set n0 up") &&
              run(ip() + "link set n1 up");
    }
    ~Namespace() { run("ip netns del " + name_); }
    bool ok() const { return ok_; }
    std::string ip() const { return "ip -n " + name_ + " "; }
    bool neighbour(const std::string &verb, const char *address, const std::string &rest = "")
    {
        return run(ip() + "neigh " + verb + " " + address + " dev n0 " + rest);
    }
    // Runs body on a thread of its own inside the namespace; false when it could not enter.
    bool runInside(const std::function<void()> &body)
    {
        bool entered = false;
        // setns changes only the calling thread's network namespace, so a separate thread keeps
        // the test thread outside it, and a cache built in body lives and dies inside the
        // namespace.
        std::thread worker([&] {
            const int target = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            // entered is true only when both open and setns succeed; otherwise body is skipped. It
            // is read only after join.
            entered = target >= 0 && setns(target, CLONE_NEWNET) == 0;
            if (target >= 0)
                close(target);
            if (entered)
                body();
        });
        worker.join();
        return entered;
    }

private:
    std::string name_;
    bool ok_ = false;
};

uint32_t address(const char *text)
{
    // The result is in network byte order.
    return inet_addr(text);
}

std::string macOf(platform::NeighbourCache &cache, const char *peer)
{
    platform::ArpEntry entry;
    // Three outcomes: "none" for no row, "unresolved" for a row with a zero-length MAC, and
    // otherwise colon-separated lowercase hex.
    if (!cache.lookup(address(peer), entry))
        return "none";
    std::string text;
    for (unsigned i = 0; i < entry.macLength; ++i) {
        char part[4];
        // Four bytes hold ":xx" and its terminator.
        std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", entry.mac[i]);
        text += part;
    }
    return text.empty() ? "unresolved" : text;
}

// What a look-up answers once the notifications have had time to arrive.
std::string settledMac(platform::NeighbourCache &cache, const char *peer, const std::string &expected)
{
    const auto end = std::chrono::steady_clock::now() + kSettle;
    std::string seen;
    // Polls every 2 ms until the expected text appears or kSettle passes. It returns the last
    // value seen, so a failed expectation shows what the cache actually answered.
    while ((seen = macOf(cache, peer)) != expected && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return seen;
}

class NeighbourCacheNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Building namespaces and veth pairs needs root, so without it the test is skipped, not
        // failed.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to create network namespaces";
        ASSERT_TRUE(ns_.ok()) << "could not build the namespace";
    }
    Namespace ns_;
};

TEST_F(NeighbourCacheNetns, FollowsAMacAppearingChangingAndGoingAwayFromOneDump)
{
    // This row is added before the cache exists, so only the cache's initial dump can reveal it.
    ASSERT_TRUE(ns_.neighbour("add", kEarlyPeer, "lladdr 02:51:e3:00:00:08 nud permanent"));
    ASSERT_TRUE(ns_.runInside([&] {
        platform::NeighbourCache cache;
        // Rows from before the socket existed come from the dump.
        EXPECT_EQ(macOf(cache, kEarlyPeer), "02:51:e3:00:00:08");
        EXPECT_EQ(macOf(cache, kPeer), "none");

        ASSERT_TRUE(ns_.neighbour("add", kPeer, "lladdr 02:51:e3:00:00:01 nud reachable"));
        EXPECT_EQ(settledMac(cache, kPeer, "02:51:e3:00:00:01"), "02:51:e3:00:00:01");
        ASSERT_TRUE(ns_.neighbour("change", kPeer, "lladdr 02:51:e3:00:00:02 nud stale"));
        EXPECT_EQ(settledMac(cache, kPeer, "02:51:e3:00:00:02"), "02:51:e3:00:00:02");
        // A failed row is known but gives no MAC to confirm.
        ASSERT_TRUE(ns_.neighbour("change", kPeer, "nud failed"));
        EXPECT_EQ(settledMac(cache, kPeer, "unresolved"), "unresolved");
        ASSERT_TRUE(ns_.neighbour("del", kPeer));
        EXPECT_EQ(settledMac(cache, kPeer, "none"), "none");
        EXPECT_EQ(macOf(cache, kEarlyPeer), "02:51:e3:00:00:08");
        // A count of exactly one means every change above reached the cache without a second dump.
        EXPECT_EQ(cache.dumps(), 1u) << "notifications alone kept the table current";
    }));
}

TEST_F(NeighbourCacheNetns, AnOverrunNotificationStreamIsReplacedByAFreshDump)
{
    const std::string batchPath = "/tmp/qvnc-batch-" + std::to_string(getpid());
    std::ofstream batch(batchPath);
    for (unsigned i = 0; i < kFloodRows; ++i) {
        char line[96];
        std::snprintf(line, sizeof line,
                      "neigh add 198.18.%u.%u dev n0 lladdr 02:51:e3:00:%02x:%02x nud permanent\n",
                      1 + i / 250, i % 250, i >> 8, i & 0xFF);
        batch << line;
    }
    batch.close();
    ASSERT_TRUE(ns_.runInside([&] {
        // The minimal receive buffer makes the notification stream overrun during the 300-row
        // batch, so the cache has to notice this and dump again.
        platform::NeighbourCache cache(kTinyReceiveBuffer);
        EXPECT_EQ(macOf(cache, "198.18.1.7"), "none");
        ASSERT_TRUE(run(ns_.ip() + "-batch " + batchPath));
        EXPECT_EQ(settledMac(cache, "198.18.1.7", "02:51:e3:00:00:07"), "02:51:e3:00:00:07");
        // The last row of the batch, which the cache must hold after the overrun.
        EXPECT_EQ(settledMac(cache, "198.18.2.49", "02:51:e3:00:01:2b"), "02:51:e3:00:01:2b");
        // The initial dump plus at least one more after the overrun.
        EXPECT_GE(cache.dumps(), 2u) << "the overrun was noticed and the table dumped again";
    }));
    std::remove(batchPath.c_str());
}

}  // namespace

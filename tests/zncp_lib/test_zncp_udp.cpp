// libzncp_lib.so against zncpsim over real UDP on 127.0.0.1.
#include <gtest/gtest.h>

#include "tests/support/zncpsim_process.h"
#include "tests/zncp_lib/udp_host.h"

namespace {

using SimulatorProcess = testsupport::ZncpSimProcess;
using zncp_test::UdpHost;

constexpr uint32_t kDevice = 0xE3140065;
constexpr int kWaitMs = 20000;
const unsigned char kLoopback[4] = {127, 0, 0, 1};

// The library initialises once per process, so the suite shares one host.
UdpHost &host()
{
    // Built once on first use and never destroyed; the second Initialize checks that the library
    // refuses a repeat in the same process.
    static UdpHost *instance = [] {
        auto *h = new UdpHost;
        EXPECT_TRUE(h->open(htonl(INADDR_LOOPBACK)));
        const ZncpHostConfig config = UdpHost::config();
        const ZncpCallbacks callbacks = UdpHost::callbacks();
        EXPECT_EQ(ZNCP_Initialize(h, 0, &config, &callbacks), 0);
        EXPECT_EQ(ZNCP_Initialize(h, 0, &config, &callbacks), -1);
        return h;
    }();
    return *instance;
}

int pollList()
{
    // Seven empty tags in a long-trailer list, each add checked.
    const int list = ZNCP_OpenTagList(1);
    for (int type = 1; type <= 7; ++type)
        EXPECT_EQ(ZNCP_AddTagToList(unsigned(list), type, 0, nullptr), 0);
    return list;
}

// A session's first packet carries the long trailer, as the switch library's probes do.
int oneByteList(int type, unsigned char value, int longTrailer = 0)
{
    const int list = ZNCP_OpenTagList(longTrailer);
    EXPECT_EQ(ZNCP_AddTagToList(unsigned(list), type, 1, &value), 0);
    return list;
}

class ZncpOverUdp : public ::testing::Test {
protected:
    void startSimulator(std::vector<std::string> arguments)
    {
        // Port 0 lets the simulator pick a free port, read back through sim_.port(); events from
        // earlier tests are cleared so counts start fresh.
        arguments.insert(arguments.begin(), {"--listen", "127.0.0.1:0", "--id", "E3140065"});
        ASSERT_TRUE(sim_.start(arguments)) << sim_.log();
        host().aim(htonl(INADDR_LOOPBACK), sim_.port());
        host().events.clear();
    }

    bool waitFor(const std::string &event, size_t count = 1)
    {
        // Drives the host until the event has occurred count times or kWaitMs runs out.
        return host().runUntil([&] { return host().count(event) >= count; }, kWaitMs);
    }

    SimulatorProcess sim_;
};

TEST_F(ZncpOverUdp, PollRoundTripKeepAliveControlAndProbe)
{
    startSimulator({"--mode", "3", "--tag", "2=1.2.03.0004", "--tag", "6=10.20.30.40", "--fast-restart"});
    ASSERT_EQ(ZNCP_SendInitializingMessage(kLoopback, kDevice, pollList()), 0);
    ASSERT_TRUE(waitFor("end")) << sim_.log();
    const std::vector<std::string> poll(host().events.begin(), host().events.end());
    // Ten events: opened, begin, the seven tags, end.
    ASSERT_EQ(poll.size(), 10u);
    EXPECT_EQ(poll[1], "begin 33");
    EXPECT_EQ(poll[2], "tag 1 status 0 3");
    EXPECT_EQ(poll[3], "tag 2 status 0 4 0 3 18");
    EXPECT_EQ(poll[7], "tag 6 status 0 10 20 30 40");
    // Skips "opened " (7 characters) to read the session number.
    const int session = std::stoi(poll[0].substr(7));
    ASSERT_NE(ZNCP_GetResponseIP(session), nullptr);
    EXPECT_EQ(std::memcmp(ZNCP_GetResponseIP(session), kLoopback, 4), 0);

    // Idle: the keep-alive (sequence 2) is answered, so sequence 3 follows a second later.
    ASSERT_TRUE(host().runUntil(
        [&] { return sim_.log().find("seq 3 flags 0000 kind 10") != std::string::npos; }, kWaitMs))
        << sim_.log();
    // No failure ending while the keep-alives are answered.
    EXPECT_EQ(host().count("ended " + std::to_string(session) + " 1"), 0u);

    // Restart into normal mode with the flag: acknowledged with the fast times, session finished.
    ASSERT_EQ(ZNCP_SendPacket_Host(session, oneByteList(0x30, 0x84), 1), 0);
    ASSERT_TRUE(waitFor("ended " + std::to_string(session) + " 0")) << sim_.log();
    EXPECT_EQ(host().count("tag 48 status 0 100 0 0 0 184 11 0 0"), 1u);

    // Probe at address 0 until the device is back in the requested mode.
    ASSERT_TRUE(host().runUntil(
        [&] {
            // Done once tag 0x31 (49) reports 132, the requested 0x84.
            if (host().count("tag 49 status 0 132"))
                return true;
            // After each session end or poll end a fresh probe goes out; pushing "probe" keeps the
            // same last event from sending another.
            if (host().events.back().rfind("ended", 0) == 0 || host().events.back() == "end") {
                host().events.push_back("probe");
                ZNCP_SendInitializingMessage(kLoopback, kDevice, oneByteList(0x31, 0x84, 1));
            }
            return false;
        },
        kWaitMs))
        << sim_.log();
}

TEST_F(ZncpOverUdp, LossDuplicatesAndDelayStillGiveOneReplyPerRequest)
{
    // Thirty percent loss, every datagram duplicated and a 20 ms delay, with a fixed seed.
    startSimulator({"--loss", "30", "--duplicate", "100", "--delay", "20", "--seed", "7"});
    ASSERT_EQ(ZNCP_SendInitializingMessage(kLoopback, kDevice, pollList()), 0);
    ASSERT_TRUE(waitFor("end")) << sim_.log();
    const int session = std::stoi(host().events[0].substr(7));
    constexpr size_t kPolls = 5;
    // Four further polls on the same session, each awaited before the next.
    for (size_t i = 2; i <= kPolls; ++i) {
        ASSERT_EQ(ZNCP_SendPacket_Host(session, pollList(), 0), 0);
        ASSERT_TRUE(waitFor("end", i)) << sim_.log();
    }
    host().runUntil([] { return false; }, 300);  // let the last duplicates arrive
    // Duplicates and retransmissions still yield exactly one end and one begin per poll.
    EXPECT_EQ(host().count("end"), kPolls);
    EXPECT_EQ(host().count("begin 33"), kPolls);
    EXPECT_EQ(host().count("ended " + std::to_string(session) + " 1"), 0u);
    ZNCP_CloseSession(session);
}

}  // namespace

// zncpsim as a peer: the behaviours the switch-control tests and demos rely on, seen on the wire.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include "platform/udp_socket.h"
#include "tests/support/zncpsim_process.h"
#include "zncp_lib/packet_format.h"

namespace {

using SimulatorProcess = testsupport::ZncpSimProcess;
using Tags = std::vector<std::pair<uint16_t, std::vector<uint8_t>>>;

// The identifier the simulator is started with ("--id E3140065") and that every request carries in
// its header.
constexpr uint32_t kDevice = 0xE3140065;
// kReplyWaitMs bounds the wait for a reply that should come. kSilenceWaitMs is how long a test
// listens before it takes no reply as silence, so each exchange expected to be silent costs this
// much.
constexpr int kReplyWaitMs = 5000;
constexpr int kSilenceWaitMs = 400;

// Raw requests from a socket on 127.0.0.1, as a host in one session at a time: a request
// with sequence 1 opens a session with a fresh stamp (so a late reply to an earlier request
// is never taken for the current one), later sequences continue it.
class Client {
public:
    // Only opens the socket, so the first sendTo takes an ephemeral port, and that source address
    // is the host the simulator sees.
    explicit Client(uint16_t port)
    {
        socket_.open();
        sim_.sin_family = AF_INET;
        sim_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sim_.sin_port = htons(port);
    }

    // A well-formed request.
    std::vector<uint8_t> request(const Tags &tags, uint16_t sequence, uint16_t flags = 0)
    {
        // Sequence 1 bumps the stamp before it is used, so the first session is 0x5001 because
        // stamp_ starts at 0x5000. Other sequences reuse the current stamp.
        if (sequence == 1)
            ++stamp_;
        // Tags are appended after a header-sized gap, and the header is written last because
        // dataLength is known only then. Each tag is a 16-bit type, a 16-bit length and the value
        // bytes.
        std::vector<uint8_t> bytes(zncp::kHeaderSize);
        for (const auto &[type, value] : tags) {
            const size_t at = bytes.size();
            bytes.resize(at + zncp::kTagHeadSize);
            zncp::store16(&bytes[at], type);
            zncp::store16(&bytes[at + 2], uint16_t(value.size()));
            bytes.insert(bytes.end(), value.begin(), value.end());
        }
        zncp::PacketHeader header;
        header.deviceId = kDevice;
        header.sessionStamp = stamp_;
        header.sequence = sequence;
        header.flags = flags;
        header.dataLength = uint16_t(bytes.size() - zncp::kHeaderSize);
        zncp::writeHeader(bytes.data(), header);
        // Resizing zero-fills the trailer, whose size depends on the sequence. The simulator drops
        // a request whose trailer is short or not all zero.
        bytes.resize(bytes.size() + zncp::trailerSize(sequence));
        return bytes;
    }

    // Sends the bytes and waits for the reply of the current session.
    std::optional<Tags> exchangeRaw(const std::vector<uint8_t> &bytes, int waitMs = kReplyWaitMs)
    {
        socket_.sendTo(bytes.data(), bytes.size(), sim_);
        // The reply must echo only the request's final flag, not other bits such as a retry count.
        // A buffer shorter than a header counts as flags 0.
        const uint16_t flags = bytes.size() >= zncp::kHeaderSize ? zncp::readHeader(bytes.data()).flags : 0;
        // Each pass waits the full waitMs again, so replies of other sessions that keep arriving
        // extend the wait. The result is nullopt only after a quiet waitMs.
        while (socket_.wait(waitMs * kNanosecondsPerMs) == platform::UdpSocket::Wait::Readable) {
            uint8_t reply[2048];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const long length = socket_.receiveFrom(reply, sizeof reply, from, fromLength);
            // Datagrams shorter than a header, or with another session's stamp, are stale replies:
            // they are skipped rather than failing the test.
            if (length < long(zncp::kHeaderSize) || zncp::readHeader(reply).sessionStamp != stamp_)
                continue;
            EXPECT_TRUE(zncp::isWellFormedDatagram(reply, unsigned(length)));
            EXPECT_EQ(zncp::readHeader(reply).flags, flags & zncp::kFinalFlag);
            char source[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
            lastSource_ = source;
            Tags result;
            // Parses only the data area given by the header's dataLength, so trailer bytes are
            // never read as tags.
            zncp::TagReader reader(reply + zncp::kHeaderSize, zncp::readHeader(reply).dataLength);
            zncp::Tag tag;
            while (reader.next(tag))
                result.emplace_back(tag.type, std::vector<uint8_t>(tag.value, tag.value + tag.length));
            return result;
        }
        return std::nullopt;
    }

    std::optional<Tags> exchange(const Tags &tags, uint16_t sequence = 1, uint16_t flags = 0,
                                 int waitMs = kReplyWaitMs)
    {
        return exchangeRaw(request(tags, sequence, flags), waitMs);
    }

    // A poll of tags 1 to 3 that opens a new session, since the sequence is 1.
    std::optional<Tags> poll1to3() { return exchange({{1, {}}, {2, {}}, {3, {}}}); }
    // The address the last reply came from.
    const std::string &lastSource() const { return lastSource_; }

private:
    static constexpr long long kNanosecondsPerMs = 1000000;
    platform::UdpSocket socket_;
    sockaddr_in sim_{};
    // A second Client starts at the same value, so two clients can hold sessions with equal
    // stamps.
    uint32_t stamp_ = 0x5000;
    std::string lastSource_;
};

// The probe used to ask whether the device is back. Its reply's first value holds a status byte,
// then the mode byte at index 1.
const Tags kProbe = {{0x31, {0x84}}};

class ZncpSim : public ::testing::Test {
protected:
    void start(std::vector<std::string> arguments)
    {
        // Every simulator listens on an ephemeral loopback port with the fixed identifier and
        // reads control commands from stdin, so tests pass only their extra options. A failed
        // ASSERT returns early and leaves client_ empty.
        arguments.insert(arguments.begin(), {"--listen", "127.0.0.1:0", "--id", "E3140065", "--stdin"});
        ASSERT_TRUE(sim_.start(arguments)) << sim_.log();
        client_.emplace(sim_.port());
    }

    // Probes until the device answers again; returns the probe replies' mode bytes.
    std::vector<uint8_t> probeUntilAnswered(size_t answers)
    {
        std::vector<uint8_t> modes;
        // Each attempt opens a new session and listens for kSilenceWaitMs, so 100 silent attempts
        // take about 40 s.
        for (int attempt = 0; attempt < 100 && modes.size() < answers; ++attempt)
            if (auto reply = client_->exchange(kProbe, 1, 0, kSilenceWaitMs))
                modes.push_back(reply->at(0).second.at(1));
        return modes;
    }

    SimulatorProcess sim_;
    std::optional<Client> client_;
};

TEST_F(ZncpSim, RestartAcknowledgesGoesSilentAndComesBackInTheReturnModeForTwoProbes)
{
    // Sets an acknowledgement delay of 150 and a deadline of 2500, 300 ms of restart silence, and
    // a return mode of 3 for two probes.
    start({"--ack", "150:2500", "--restart-ms", "300", "--return-mode", "3:2"});
    ASSERT_TRUE(client_->poll1to3()) << sim_.log();  // the session the command goes out in
    // The command goes out as sequence 2 with the final flag, in the session the poll opened.
    auto ack = client_->exchange({{0x30, {0x84}}}, 2, zncp::kFinalFlag);
    ASSERT_TRUE(ack) << sim_.log();
    // Status 0, then 150 and 2500 (0x09C4) as 32-bit little-endian words, the values given to
    // --ack.
    EXPECT_EQ(*ack, (Tags{{0x30, {0, 150, 0, 0, 0, 0xC4, 0x09, 0, 0}}}));
    EXPECT_FALSE(client_->exchange(kProbe, 1, 0, 50)) << "silent right after the acknowledgement";
    // With "3:2" the first two probe answers carry 0x83 and the third carries 0x84, the byte the
    // command sent. The poll after them reports mode 4 in tag 1.
    EXPECT_EQ(probeUntilAnswered(3), (std::vector<uint8_t>{0x83, 0x83, 0x84})) << sim_.log();
    auto poll = client_->poll1to3();
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->at(0), (std::pair<uint16_t, std::vector<uint8_t>>{1, {0, 4}}));
}

TEST_F(ZncpSim, ShutdownComesBackInItsOldModeAndRefusalsAreAsConfigured)
{
    // The shutdown command (0x00) comes back in the starting mode 3, seen as probe mode byte 0x03,
    // even though --return-mode is 1.
    start({"--mode", "3", "--restart-ms", "200", "--return-mode", "1"});
    ASSERT_TRUE(client_->poll1to3());
    ASSERT_TRUE(client_->exchange({{0x30, {0x00}}}, 2, zncp::kFinalFlag));
    EXPECT_EQ(probeUntilAnswered(1), (std::vector<uint8_t>{0x03})) << sim_.log();
    // Stops the fixture's simulator. The two below each get their own process and client.
    sim_.stop();

    SimulatorProcess refusing;
    // --ack-status 7 makes the acknowledgement a bare status byte 7.
    ASSERT_TRUE(refusing.start({"--listen", "127.0.0.1:0", "--id", "E3140065", "--ack-status", "7"}));
    Client toRefusing(refusing.port());
    ASSERT_TRUE(toRefusing.poll1to3());
    auto nack = toRefusing.exchange({{0x30, {0x84}}}, 2, zncp::kFinalFlag);
    ASSERT_TRUE(nack);
    EXPECT_EQ(*nack, (Tags{{0x30, {7}}}));
    EXPECT_TRUE(toRefusing.poll1to3()) << "a refused command changes nothing";

    SimulatorProcess mute;
    // --no-ack leaves the command unanswered, while polls before and after it are answered.
    ASSERT_TRUE(mute.start({"--listen", "127.0.0.1:0", "--id", "E3140065", "--no-ack"}));
    Client toMute(mute.port());
    ASSERT_TRUE(toMute.poll1to3());
    EXPECT_FALSE(toMute.exchange({{0x30, {0x84}}}, 2, zncp::kFinalFlag, kSilenceWaitMs));
    EXPECT_TRUE(toMute.poll1to3());
}

TEST_F(ZncpSim, ControlChannelChangesTheNextReplies)
{
    start({"--tag", "2=0x01020304", "--tag", "3=0x0A0B0C0D"});
    auto before = client_->poll1to3();
    ASSERT_TRUE(before);
    // A value reply is status 0 followed by the tag's 32-bit value in little-endian order:
    // 0x01020304 gives 0, 4, 3, 2, 1. Tag 1 reports status 0 and mode 4 by default.
    EXPECT_EQ(*before, (Tags{{1, {0, 4}}, {2, {0, 4, 3, 2, 1}}, {3, {0, 13, 12, 11, 10}}}));

    // "status 3 5" makes tag 3 answer with the bare status byte 5 and no value. "omit 2" drops tag
    // 2 from the reply.
    sim_.command("status 3 5");
    sim_.command("omit 2");
    auto changed = client_->poll1to3();
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, (Tags{{1, {0, 4}}, {3, {5}}}));

    // Undoes both changes and sets tag 2 before muting the simulator, so the reply after "silent
    // off" shows all three at once.
    sim_.command("status 3 0");
    sim_.command("unomit 2");
    sim_.command("set 2 1.2.03.0004");
    sim_.command("silent on");
    EXPECT_FALSE(client_->exchange({{1, {}}}, 1, 0, kSilenceWaitMs));
    sim_.command("silent off");
    auto restored = client_->poll1to3();
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, (Tags{{1, {0, 4}}, {2, {0, 4, 0, 3, 0x12}}, {3, {0, 13, 12, 11, 10}}}));
    // A tag the simulator does not know is answered with a bare status byte 1.
    EXPECT_EQ(client_->exchange({{0x55, {}}}), (Tags{{0x55, {1}}})) << "unknown tags get status 1";
}

TEST_F(ZncpSim, SetOneChangesTheRunningModeTheNextPollReports)
{
    start({});
    // Changes the mode that tag 1 reports from the default 4 to 3.
    sim_.command("set 1 3");
    auto reply = client_->poll1to3();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at(0), (std::pair<uint16_t, std::vector<uint8_t>>{1, {0, 3}})) << sim_.log();
}

TEST_F(ZncpSim, KeepsOneSessionPerHostAndDropsAndCountsWhatBreaksTheProtocol)
{
    start({});
    const Tags poll = {{1, {}}};
    struct Case {
        const char *what;
        std::function<std::vector<uint8_t>(Client &)> request;
        bool answered;
        const char *logged;  // what the drop line says
    };
    // The cases run in order against one session: sequences 1 and 2, then 2 again with a retry
    // count. The next five are dropped and must leave the session expecting sequence 3, which the
    // last case then sends.
    const Case cases[] = {
        {"a new session", [&](Client &c) { return c.request(poll, 1); }, true, nullptr},
        {"its next sequence", [&](Client &c) { return c.request(poll, 2); }, true, nullptr},
        {"the same sequence again (a retransmission)",
         [&](Client &c) {
             std::vector<uint8_t> again = c.request(poll, 2);
             // Overwrites the whole flags field, so only the retry count is set, and the reply
             // echoes flags 0.
             zncp::store16(&again[zncp::offset::flags], 1 << zncp::kRetryCountShift);
             return again;
         },
         true, nullptr},
        {"a sequence skipped", [&](Client &c) { return c.request(poll, 4); }, false,
         "sequence 4 where 3 was due"},
        {"a stamp of no session",
         [&](Client &c) {
             std::vector<uint8_t> other = c.request(poll, 3);
             // Keeps the sequence valid but puts in a stamp no session has, counted as a session
             // drop.
             zncp::store32(&other[zncp::offset::sessionStamp], 0x77777777);
             return other;
         },
         false, "no such session"},
        {"a short trailer",
         [&](Client &c) {
             std::vector<uint8_t> shorter = c.request(poll, 3);
             // Removing one byte leaves 7 trailer bytes where 8 or 16 are due.
             shorter.pop_back();
             return shorter;
         },
         false, "7 trailer bytes where 8 or 16 are due"},
        {"a trailer not zero",
         [&](Client &c) {
             std::vector<uint8_t> dirty = c.request(poll, 3);
             dirty.back() = 1;
             return dirty;
         },
         false, "trailer not zero"},
        {"a reply's kind",
         [&](Client &c) {
             std::vector<uint8_t> reply = c.request(poll, 3);
             // Sets the kind byte to 0x21, which the simulator drops as a header error and logs as
             // kind 33.
             reply[zncp::offset::kind] = 0x21;
             return reply;
         },
         false, "kind 33"},
        {"the session goes on after all that", [&](Client &c) { return c.request(poll, 3); }, true, nullptr},
    };
    unsigned drops = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply =
            client_->exchangeRaw(c.request(*client_), c.answered ? kReplyWaitMs : kSilenceWaitMs);
        EXPECT_EQ(reply.has_value(), c.answered) << sim_.log();
        if (c.logged) {
            ++drops;
            EXPECT_NE(sim_.log().find(std::string("dropped from 127.0.0.1:")), std::string::npos)
                << sim_.log();
            EXPECT_NE(sim_.log().find(c.logged), std::string::npos) << sim_.log();
        }
    }
    // The totals add up to the five drops: one header (kind), two trailer (short and not zero) and
    // two session (skipped sequence and unknown stamp).
    EXPECT_NE(sim_.log().find("dropped: header 1, trailer 2, session 2"), std::string::npos) << sim_.log();
    EXPECT_EQ(drops, 5u);
    // Another host has a session of its own: the first one's stamp means nothing to it.
    Client other(sim_.port());
    // The new client still has stamp 0x5000 and sends sequence 2, so it has no session. Its
    // poll1to3 then opens 0x5001, the very stamp the first client uses, and the two sessions stay
    // apart even though both clients are on 127.0.0.1.
    EXPECT_FALSE(other.exchangeRaw(other.request(poll, 2), kSilenceWaitMs)) << "no session opened";
    EXPECT_TRUE(other.poll1to3());
    // Sequence 4 continues the first client's session from the 3 its last case used.
    EXPECT_TRUE(client_->exchange(poll, 4)) << "the first host's session is untouched";
}

// The text after `prefix` up to the end of its line, or "" when the log has no such line.
std::string lineAfter(const std::string &log, const std::string &prefix)
{
    const size_t at = log.find(prefix);
    if (at == std::string::npos)
        return "";
    const size_t from = at + prefix.size();
    // When the line is the last in the log and has no newline, find returns npos and substr clamps
    // the length, so the rest of the log is returned.
    return log.substr(from, log.find('\n', from) - from);
}

TEST_F(ZncpSim, ChurnMovesVanishesAndRestartsThenTheDeviceStaysWhereItSays)
{
    // Phases are written as seconds:milliseconds, so "2:100" churns every 100 ms for 2 s and
    // "1:300" every 300 ms for 1 s.
    start({"--churn", "2:100,1:300", "--seed", "5", "--quiet"});
    // New sessions throughout, so a restart's forgotten session does not matter here.
    std::vector<std::string> sources;
    // Polls with 100 ms waits until the log says the churn is over or 30 s pass. Each poll opens a
    // new session, and each reply's source address is kept.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sim_.log().find("churn over") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        if (client_->exchange({{1, {}}}, 1, 0, 100))
            sources.push_back(client_->lastSource());
    const std::string log = sim_.log();
    ASSERT_NE(log.find("churn phase 1: every 100 ms for 2 s\nchurn E3140065"), std::string::npos) << log;
    EXPECT_NE(log.find("churn phase 2: every 300 ms for 1 s"), std::string::npos) << log;
    unsigned vanished = 0, restarted = 0, moved = 0;
    // Reads the three counters from the summary line. At least one move and at least one vanish or
    // restart must have happened, or the source check below would prove little.
    ASSERT_EQ(std::sscanf(lineAfter(log, "churn over: ").c_str(), "%u vanished, %u restarted, %u moved",
                          &vanished, &restarted, &moved),
              3)
        << log;
    EXPECT_GT(moved, 0u) << log;
    EXPECT_GT(vanished + restarted, 0u) << log;
    // Every reply came from the bound address or from one the device had moved to.
    for (const std::string &source : sources)
        EXPECT_TRUE(source == "127.0.0.1" || log.find("moved to " + source + "\n") != std::string::npos)
            << source << "\n"
            << log;
    // Once the churn is over the device answers at once, every time, from its last address.
    const std::string finalAddress = lineAfter(log, "at E3140065 ");
    // finalAddress is the text after the first "at E3140065 ". The next check requires that the
    // log's last move went to that address.
    EXPECT_NE(lineAfter(log, "churn E3140065 moved to ").size(), 0u);
    // The two positions match only when the last "moved to" line names finalAddress.
    EXPECT_EQ(log.rfind("moved to " + finalAddress + "\n"), log.rfind("moved to ")) << log;
    // After the churn, each of five polls must be answered within kSilenceWaitMs and come from
    // finalAddress.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(client_->exchange({{1, {}}}, 1, 0, kSilenceWaitMs)) << log;
        EXPECT_EQ(client_->lastSource(), finalAddress);
    }
}

TEST_F(ZncpSim, DriftMakesATagGrowByOneWithEveryReply)
{
    // Drift is turned on for tags 5 and 2, and tag 5 starts at 0x3100FFFF. Tag 4 does not drift.
    start({"--drift", "5", "--tag", "5=0x3100FFFF", "--drift", "2"});
    const Tags poll = {{5, {}}, {4, {}}, {2, {}}};
    // Drift adds one before the first reply: 0x3100FFFF + 1 = 0x31010000, sent as 00 00 01 31
    // after status 0. Tag 2 reads 0x12030046.
    EXPECT_EQ(client_->exchange(poll),
              (Tags{{5, {0, 0x00, 0x00, 0x01, 0x31}}, {4, {0, 7, 0, 1, 0x21}}, {2, {0, 0x46, 0, 3, 0x12}}}));
    // Each drifting value is one higher in the next reply (0x31010001 and 0x12030047), while tag 4
    // stays the same.
    EXPECT_EQ(client_->exchange(poll, 2),
              (Tags{{5, {0, 0x01, 0x00, 0x01, 0x31}}, {4, {0, 7, 0, 1, 0x21}}, {2, {0, 0x47, 0, 3, 0x12}}}));
    EXPECT_EQ(client_->exchange({{1, {}}}, 3), (Tags{{1, {0, 4}}})) << "only a reply with the tag counts";
    // The tag 1 reply did not advance tag 5, so its third reply reads 0x31010002.
    EXPECT_EQ(client_->exchange({{5, {}}}, 4), (Tags{{5, {0, 0x02, 0x00, 0x01, 0x31}}}));
}

TEST(ZncpSimOptions, ChurnNeedsLoopbackAndWellFormedPhases)
{
    struct Case {
        std::vector<std::string> arguments;
        const char *error;
    };
    // Each case must fail to start and log the given text. A churn phase needs a nonzero count and
    // an interval, with no empty phase after a comma, and "5:1" fails too. --drift rejects 6 and
    // 1, though 5 and 2 are accepted above.
    const Case cases[] = {
        {{"--listen", "0.0.0.0:0", "--churn", "5:1000"}, "--churn needs a --listen address on 127.0.0.0/8"},
        {{"--listen", "127.0.0.1:0", "--churn", "5"}, "bad option"},
        {{"--listen", "127.0.0.1:0", "--churn", "0:1000"}, "bad option"},
        {{"--listen", "127.0.0.1:0", "--churn", "5:1000,"}, "bad option"},
        {{"--listen", "127.0.0.1:0", "--churn", "5:1"}, "bad option"},
        {{"--listen", "127.0.0.1:0", "--drift", "6"}, "bad option"},
        {{"--listen", "127.0.0.1:0", "--drift", "1"}, "bad option"},
    };
    for (const Case &c : cases) {
        testsupport::ZncpSimProcess sim;
        EXPECT_FALSE(sim.start(c.arguments));
        EXPECT_NE(sim.log().find(c.error), std::string::npos) << sim.log();
    }
}

}  // namespace

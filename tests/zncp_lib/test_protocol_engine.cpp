/*
 * Drives a zncp::ProtocolEngine against FakeHost, which records sent packets, ARP queries and
 * callback events as strings, supplies clock readings and moves a fake millisecond clock with
 * advance(). Each fixture test builds a fresh engine on the host's services and initialises it
 * with the host's config and callbacks, so session slots and tag lists are numbered from 0.
 * replyTo builds a reply to a recorded packet with given tags and flags, and receive feeds it in
 * as if from the network. The tests pin down the wire layout, length and version checks, tag
 * parsing, retransmission and keep-alive timing, the single queued packet and how sessions end.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>

#include "tests/zncp_lib/fake_host.h"

namespace {

using zncp_test::FakeHost;
using zncp_test::replyTo;
using zncp_test::SentPacket;
using Events = std::vector<std::string>;

// Device id used by every session here; it appears little-endian in header bytes 2 to 5, and its
// four bytes, most significant first, close the MAC the ARP query expects.
constexpr uint32_t kDevice = 0xE3140065;
// Destination the sessions are opened with; without a confirming ARP row packets still go to
// address 0.
constexpr uint8_t kAddress[4] = {198, 18, 0, 2};

class ProtocolEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine_ = std::make_unique<zncp::ProtocolEngine>(host_.services());
        host_.engine = engine_.get();
        const ZncpHostConfig config = host_.config();
        const ZncpCallbacks callbacks = host_.callbacks();
        ASSERT_EQ(engine_->initialize(&host_, &config, &callbacks), 0);
    }

    // Opens session 0 with a poll of the seven empty tags.
    void openPollSession()
    {
        // Long-trailer list: seven empty tags of 4 bytes give 28 data bytes, so 16 + 28 + 16 = 60
        // bytes on the wire.
        const int list = engine_->openTagList(1);
        for (int type = 1; type <= 7; ++type)
            engine_->addTagToList(list, type, 0, nullptr);
        // The list becomes session 0's first packet, sequence 1, sent at once.
        ASSERT_EQ(engine_->sendInitializingMessage(kAddress, kDevice, list), 0);
        ASSERT_EQ(host_.sent.size(), 1u);
    }

    const SentPacket &lastSent() const { return host_.sent.back(); }

    FakeHost host_;
    std::unique_ptr<zncp::ProtocolEngine> engine_;
};

TEST_F(ProtocolEngineTest, FirstPacketHeaderBytes)
{
    host_.clockReadings = {0x0123456789ABCDEFull};
    openPollSession();
    const SentPacket &p = lastSent();
    ASSERT_EQ(p.bytes.size(), 60u);
    // As the bytes show it: 1 and 0x10, the device id little-endian, the low 32 bits of the clock
    // (0x89ABCDEF) little-endian, then 1, 0, 0, 0 and the data length 28 at bytes 14 and 15.
    const std::vector<uint8_t> header(p.bytes.begin(), p.bytes.begin() + 16);
    EXPECT_EQ(header, (std::vector<uint8_t>{1, 0x10, 0x65, 0x00, 0x14, 0xE3, 0xEF, 0xCD, 0xAB, 0x89, 1, 0, 0,
                                            0, 28, 0}));
    // The 16 trailer bytes after header and data (16 + 28 = 44) are all zero.
    EXPECT_EQ(std::vector<uint8_t>(p.bytes.begin() + 44, p.bytes.end()), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(p.port, htons(22333));
    EXPECT_EQ(p.ipv4, 0u) << "an address the ARP table does not confirm is not used";
    EXPECT_EQ(host_.events, (Events{"opened 0 " + std::to_string(kDevice)}));
}

TEST_F(ProtocolEngineTest, SendsToTheAddressOnlyWhenTheArpTableConfirmsTheDeviceMac)
{
    // arpResult 0 makes the fake neighbour table confirm the device's MAC at kAddress.
    host_.arpResult = 0;
    openPollSession();
    uint32_t expected;
    std::memcpy(&expected, kAddress, 4);
    EXPECT_EQ(lastSent().ipv4, expected);
    ASSERT_EQ(host_.arpQueries.size(), 1u);
    EXPECT_EQ(host_.arpQueries[0].first, expected);
    EXPECT_EQ(host_.arpQueries[0].second, (zncp::MacAddress{0x02, 0x51, 0xE3, 0x14, 0x00, 0x65}));

    host_.arpResult = 1;  // another MAC at that address
    host_.receive(*engine_, replyTo(lastSent()));
    // The next packet repeats the ARP check instead of reusing the earlier confirmation, so it
    // falls back to address 0.
    engine_->sendPacket(0, -1, 0);
    EXPECT_EQ(lastSent().ipv4, 0u);
}

TEST_F(ProtocolEngineTest, NoAddressMeansNoArpLookUp)
{
    const uint8_t none[4] = {0, 0, 0, 0};
    // List -1 sends an empty packet: 16 header bytes plus the 8-byte short trailer make 24.
    ASSERT_EQ(engine_->sendInitializingMessage(none, kDevice, -1), 0);
    EXPECT_TRUE(host_.arpQueries.empty());
    EXPECT_EQ(lastSent().bytes.size(), 24u) << "an empty list carries the short trailer";
}

TEST_F(ProtocolEngineTest, ValidatesLengthAgainstTagDataAndTrailerThenVersion)
{
    openPollSession();
    // A reply to sequence 1 needs 16 + data + 16 bytes, any other sequence 16 + data + 8: sequence
    // 2 with 4 data bytes needs 28, so 27 fails. Result 0 means the datagram passed these checks,
    // not that it matched the open session; version 2 fails even at the right length.
    struct Case {
        uint16_t sequence;
        uint16_t dataLength;
        unsigned length;
        uint8_t version;
        int result;
    } cases[] = {
        {1, 0, 15, 1, -1}, {1, 0, 16, 1, -1}, {2, 0, 16, 1, -1}, {1, 0, 31, 1, -1},
        {1, 0, 32, 1, 0},  {2, 0, 23, 1, -1}, {2, 0, 24, 1, 0},  {2, 4, 27, 1, -1},
        {2, 4, 28, 1, 0},  {1, 4, 36, 1, 0},  {2, 0, 24, 2, -1},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> datagram(c.length);
        // Shorter datagrams stay all zero and must fail on length alone.
        if (c.length >= 16) {
            zncp::PacketHeader header;
            header.version = c.version;
            header.sequence = c.sequence;
            header.dataLength = c.dataLength;
            zncp::writeHeader(datagram.data(), header);
        }
        EXPECT_EQ(host_.receive(*engine_, datagram), c.result)
            << "sequence " << c.sequence << " data " << c.dataLength << " length " << c.length;
    }
}

TEST_F(ProtocolEngineTest, ParsesTagsIntoStatusAndPayload)
{
    openPollSession();
    host_.events.clear();
    // A tag's first value byte is its status and the rest its payload: {5} gives status 5 and no
    // payload, {0, 1, 2} gives payload 1 2. Tag 4 after the type-0 tag is never delivered; begin
    // reports 33, the 0x21 passed to replyTo.
    host_.receive(*engine_,
                  replyTo(lastSent(), {{1, {}}, {2, {5}}, {3, {0, 1, 2}}, {0, {}}, {4, {0, 9}}}, 0, 0x21));
    EXPECT_EQ(host_.events,
              (Events{"begin 0 33", "tag 0 1 status 0 payload null", "tag 0 2 status 5 payload null",
                      "tag 0 3 status 0 payload 1 2", "end 0"}))
        << "type 0 ends the tag area";
}

TEST_F(ProtocolEngineTest, TagOverrunningTheAreaStopsParsingButEndStillComes)
{
    openPollSession();
    host_.events.clear();
    std::vector<uint8_t> reply = replyTo(lastSent(), {{1, {0, 4}}, {2, {0, 1, 2, 3, 4}}});
    // A tag is 2 bytes type, 2 bytes length, then its value, so the first tag takes 6 bytes and
    // the second tag's length field sits at 16 + 6 + 2.
    zncp::store16(&reply[16 + 6 + 2], 200);  // second tag claims more than is there
    host_.receive(*engine_, reply);
    EXPECT_EQ(host_.events, (Events{"begin 0 33", "tag 0 1 status 0 payload 4", "end 0"}));

    host_.events.clear();
    engine_->sendPacket(0, -1, 0);
    reply = replyTo(lastSent(), {{2, {0, 1}}});
    // The only tag now claims 3 bytes where 2 are present, so nothing is delivered and neither
    // begin nor end is reported.
    zncp::store16(&reply[16 + 2], 3);
    host_.receive(*engine_, reply);
    EXPECT_TRUE(host_.events.empty()) << "no begin without a delivered tag";
}

TEST_F(ProtocolEngineTest, RetransmitsEvery150MsSixTimesThenFailsAt1050)
{
    openPollSession();
    // Packets leave at 0, 150, ... 900 ms, seven in all with retry counts 0 to 6, and the session
    // fails one interval after the last, at 7 × 150 = 1050 ms.
    host_.advance(1049);
    EXPECT_EQ(std::count(host_.events.begin(), host_.events.end(), "ended 0 1"), 0) << "alive at 1049 ms";
    host_.advance(1);
    EXPECT_EQ(host_.events.back(), "ended 0 1") << "failed at 1050 ms exactly";
    // Further time adds no packets once the session has failed.
    host_.advance(950);
    ASSERT_EQ(host_.sent.size(), 7u);
    for (unsigned i = 0; i < 7; ++i) {
        EXPECT_EQ(host_.sent[i].atMs, 150u * i);
        EXPECT_EQ(host_.sent[i].retryCount(), i);
        EXPECT_EQ(host_.sent[i].header().sequence, 1);
    }
    EXPECT_EQ(host_.events.back(), "ended 0 1");
    EXPECT_EQ(engine_->responseAddress(0), nullptr) << "the host closed it";
}

TEST_F(ProtocolEngineTest, RetransmissionFailureAt1050MsWhenTheHostKeepsTheSessionIsReportedOnce)
{
    // With closeOnEnded false the fake host leaves the session open after ended, so the engine
    // must not report the same failure again over the next 3000 ms.
    host_.closeOnEnded = false;
    openPollSession();
    host_.advance(3000);
    EXPECT_EQ(std::count(host_.events.begin(), host_.events.end(), "ended 0 1"), 1);
}

TEST_F(ProtocolEngineTest, OneQueuedPacketAndNoSequenceGapAfterARefusal)
{
    openPollSession();
    // Sequence 1 is still unanswered, so this empty packet waits in the session's single queue
    // slot and the call returns 0.
    EXPECT_EQ(engine_->sendPacket(0, -1, 0), 0);
    const int refused = engine_->openTagList(0);
    // The slot is taken, so this list is refused; the refusal must not use up a sequence number.
    EXPECT_EQ(engine_->sendPacket(0, refused, 0), -1);
    EXPECT_EQ(engine_->openTagList(0), refused) << "a refused list returns to the pool";
    ASSERT_EQ(host_.sent.size(), 1u);

    // Accepting the reply to sequence 1 releases the queued packet as sequence 2.
    host_.receive(*engine_, replyTo(host_.sent[0]));
    ASSERT_EQ(host_.sent.size(), 2u) << "the queued packet leaves with the accepted reply";
    EXPECT_EQ(host_.sent[1].header().sequence, 2);
    host_.receive(*engine_, replyTo(host_.sent[1]));
    engine_->sendPacket(0, -1, 0);
    EXPECT_EQ(lastSent().header().sequence, 3);
    host_.receive(*engine_, replyTo(lastSent()));
    // A second of idleness after sequence 3 was answered: the keep-alive takes sequence 4.
    host_.advance(1000);
    EXPECT_EQ(lastSent().header().sequence, 4) << "the reply to 3 was accepted; keep-alive follows";
}

TEST_F(ProtocolEngineTest, KeepAliveAfter1000MsOfIdleness)
{
    openPollSession();
    host_.advance(40);
    // The reply at 40 ms restarts the idle clock, so the keep-alive is due at 1040 ms.
    host_.receive(*engine_, replyTo(lastSent()));
    host_.advance(999);
    EXPECT_EQ(host_.sent.size(), 1u);
    host_.advance(1);
    ASSERT_EQ(host_.sent.size(), 2u);
    EXPECT_EQ(lastSent().atMs, 1040u);
    EXPECT_EQ(lastSent().header().sequence, 2);
    EXPECT_EQ(lastSent().header().dataLength, 0);
    // An empty packet with the short trailer: 16 + 0 + 8 bytes.
    EXPECT_EQ(lastSent().bytes.size(), 24u);
    host_.receive(*engine_, replyTo(lastSent()));
    host_.advance(1000);
    EXPECT_EQ(host_.sent.size(), 3u) << "one empty packet per idle second";
}

TEST_F(ProtocolEngineTest, LateDuplicatesAndWrongSequencesAreIgnored)
{
    openPollSession();
    const SentPacket first = lastSent();
    host_.receive(*engine_, replyTo(first, {{1, {0, 4}}}));
    host_.events.clear();
    // A second copy of an already accepted reply returns 0 but delivers nothing.
    EXPECT_EQ(host_.receive(*engine_, replyTo(first, {{1, {0, 4}}})), 0);
    std::vector<uint8_t> stranger = replyTo(first, {{1, {0, 4}}});
    // Bytes 2 to 5 carry the device id; a reply naming another device is ignored the same way.
    zncp::store32(&stranger[2], kDevice + 1);
    EXPECT_EQ(host_.receive(*engine_, stranger), 0);
    EXPECT_TRUE(host_.events.empty());
}

TEST_F(ProtocolEngineTest, FinalReplyDeliversTagsThenEnds)
{
    openPollSession();
    host_.events.clear();
    host_.receive(*engine_, replyTo(lastSent(), {{0x30, {0}}}, ZNCP_FLAG_FINAL));
    // The final flag ends the session with reason 0 after its tags are delivered, where a failure
    // reports 1.
    EXPECT_EQ(host_.events, (Events{"begin 0 33", "tag 0 48 status 0 payload null", "end 0", "ended 0 0"}));
}

TEST_F(ProtocolEngineTest, FinalReplyDoesNotEndASessionTheHostOpenedInTheSameSlotMeanwhile)
{
    openPollSession();
    // During the end callback the host closes session 0 and reopens slot 0; the final flag handled
    // afterwards must leave that new session open.
    host_.onEndAction = [this](int session) {
        engine_->closeSession(session);
        engine_->sendInitializingMessage(kAddress, kDevice, -1);
    };
    host_.receive(*engine_, replyTo(lastSent(), {{0x30, {0}}}, ZNCP_FLAG_FINAL));
    EXPECT_EQ(host_.events.back(), "opened 0 " + std::to_string(kDevice));
    EXPECT_NE(engine_->responseAddress(0), nullptr);
}

TEST_F(ProtocolEngineTest, ResponseAddressFollowsTheLastAcceptedReply)
{
    openPollSession();
    EXPECT_EQ(std::vector<uint8_t>(engine_->responseAddress(0), engine_->responseAddress(0) + 4),
              std::vector<uint8_t>(kAddress, kAddress + 4));
    host_.receive(*engine_, replyTo(lastSent()), {198, 18, 0, 9});
    EXPECT_EQ(std::vector<uint8_t>(engine_->responseAddress(0), engine_->responseAddress(0) + 4),
              (std::vector<uint8_t>{198, 18, 0, 9}));
    // Slot 1 was never opened; -1 and 256 lie outside the 256 slots.
    EXPECT_EQ(engine_->responseAddress(1), nullptr);
    EXPECT_EQ(engine_->responseAddress(-1), nullptr);
    EXPECT_EQ(engine_->responseAddress(256), nullptr);
}

TEST_F(ProtocolEngineTest, SendFailureEndsTheSessionButTheCallSucceeds)
{
    // A non-zero result from the host's send hook fails the first packet.
    host_.sendResult = 5;
    const int list = engine_->openTagList(0);
    EXPECT_EQ(engine_->sendInitializingMessage(kAddress, kDevice, list), 0);
    EXPECT_EQ(host_.events.back(), "ended 0 1");
    EXPECT_EQ(engine_->responseAddress(0), nullptr);
    host_.sendResult = 0;
    host_.advance(2000);
    // The fake records the failed attempt too, so one entry means nothing was retransmitted.
    EXPECT_EQ(host_.sent.size(), 1u) << "no retransmission timer outlives the session";
    // The session's list went back to the pool when it ended.
    EXPECT_EQ(engine_->openTagList(0), list);
}

TEST_F(ProtocolEngineTest, NoCallbacksForASessionAfterItsQueuedPacketFailedToLeave)
{
    openPollSession();
    EXPECT_EQ(engine_->sendPacket(0, -1, 0), 0);
    host_.sendResult = 5;
    host_.events.clear();
    // The reply is accepted, the queued packet fails, the session ends (the host closes it
    // from its ended call, and could reuse the slot): the reply's tags go to nobody.
    host_.receive(*engine_, replyTo(host_.sent[0], {{1, {0, 4}}}, ZNCP_FLAG_FINAL));
    EXPECT_EQ(host_.events, (Events{"ended 0 1"}));
    EXPECT_EQ(engine_->responseAddress(0), nullptr);
}

TEST_F(ProtocolEngineTest, ClosingASessionCancelsItsTimerAndFreesItsLists)
{
    openPollSession();
    // List -1 makes the engine take its own list from the pool, list 1 here, queued behind list 0.
    engine_->sendPacket(0, -1, 0);
    EXPECT_EQ(engine_->closeSession(0), 0);
    EXPECT_EQ(engine_->closeSession(0), -1);
    EXPECT_EQ(engine_->sendPacket(0, -1, 0), -1);
    host_.advance(2000);
    EXPECT_EQ(host_.sent.size(), 1u);
    // Both the in-flight list 0 and the queued list 1 are free again.
    EXPECT_EQ(engine_->openTagList(0), 0);
    EXPECT_EQ(engine_->openTagList(0), 1);
}

TEST_F(ProtocolEngineTest, SessionTableFullRefusesAndReturnsTheList)
{
    // The session table has 256 slots; each call fills one, whatever the device id.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(engine_->sendInitializingMessage(kAddress, kDevice + i, -1), 0);
    const int list = engine_->openTagList(0);
    // The 257th open is refused and gives its list back to the pool.
    EXPECT_EQ(engine_->sendInitializingMessage(kAddress, kDevice, list), -1);
    EXPECT_EQ(engine_->openTagList(0), list);
}

TEST_F(ProtocolEngineTest, NoFreeTagListEndsTheSession)
{
    openPollSession();
    // With sequence 1 answered, the next packet leaves at once and needs a list of its own.
    host_.receive(*engine_, replyTo(lastSent()));
    // Drains the pool so the engine cannot get a list for the empty packet.
    while (engine_->openTagList(0) >= 0) {
    }
    host_.events.clear();
    EXPECT_EQ(engine_->sendPacket(0, -1, 0), -1);
    EXPECT_EQ(host_.events, (Events{"ended 0 1"}));
}

TEST_F(ProtocolEngineTest, ListsMustBeOpenAndNotYetSent)
{
    // List 12 was never opened.
    EXPECT_EQ(engine_->sendInitializingMessage(kAddress, kDevice, 12), -1);
    const int list = engine_->openTagList(0);
    ASSERT_EQ(engine_->sendInitializingMessage(kAddress, kDevice, list), 0);
    // A submitted list can neither be sent again nor extended.
    EXPECT_EQ(engine_->sendPacket(0, list, 0), -1) << "already in flight";
    EXPECT_EQ(engine_->addTagToList(list, 1, 0, nullptr), -1);
}

TEST_F(ProtocolEngineTest, InitializeOnlyOnce)
{
    const ZncpHostConfig config = host_.config();
    const ZncpCallbacks callbacks = host_.callbacks();
    EXPECT_EQ(engine_->initialize(&host_, &config, &callbacks), -1);
}

TEST(ProtocolEngineInitialize, RefusesShortOrIncompleteRecords)
{
    FakeHost host;
    // Each case spoils one field of an otherwise valid pair: a short record size, a missing
    // required hook, or opened without ended. After each refusal a valid call on the same engine
    // must still succeed.
    struct Case {
        const char *what;
        std::function<void(ZncpHostConfig &, ZncpCallbacks &)> spoil;
    } cases[] = {
        {"config size 31", [](ZncpHostConfig &c, ZncpCallbacks &) { c.size = 31; }},
        {"config size below sizeof", [](ZncpHostConfig &c, ZncpCallbacks &) { c.size = sizeof c - 1; }},
        {"callbacks size 24", [](ZncpHostConfig &, ZncpCallbacks &b) { b.size = 24; }},
        {"no onTag", [](ZncpHostConfig &, ZncpCallbacks &b) { b.onTag = nullptr; }},
        {"no onEnd", [](ZncpHostConfig &, ZncpCallbacks &b) { b.onEnd = nullptr; }},
        {"opened without ended", [](ZncpHostConfig &, ZncpCallbacks &b) { b.ended = nullptr; }},
        {"no key look-up", [](ZncpHostConfig &c, ZncpCallbacks &) { c.keyLookup = nullptr; }},
        {"no timer cancel", [](ZncpHostConfig &c, ZncpCallbacks &) { c.timerCancel = nullptr; }},
        {"no send", [](ZncpHostConfig &c, ZncpCallbacks &) { c.send = nullptr; }},
    };
    for (const Case &c : cases) {
        zncp::ProtocolEngine engine(host.services());
        ZncpHostConfig config = host.config();
        ZncpCallbacks callbacks = host.callbacks();
        c.spoil(config, callbacks);
        EXPECT_EQ(engine.initialize(&host, &config, &callbacks), -1) << c.what;
        config = host.config();
        callbacks = host.callbacks();
        EXPECT_EQ(engine.initialize(&host, &config, &callbacks), 0)
            << "a refused call leaves it uninitialised";
    }
    zncp::ProtocolEngine engine(host.services());
    // Null records are refused as well.
    EXPECT_EQ(engine.initialize(&host, nullptr, nullptr), -1);
}

TEST(ProtocolEngineStamp, FallbackOnlyWhenTheClockReadsZeroTwice)
{
    // The stamp is the low 32 bits of the clock; when they are zero the clock is read again, and
    // only a second zero gives the fixed fallback. 0x500000000 then 0 uses the fallback, 0 then
    // 0x77 gives 0x77, 0xAB00000001 gives 1.
    struct Case {
        std::vector<uint64_t> readings;
        uint32_t stamp;
    } cases[] = {
        {{0x500000000ull, 0}, 0x89789237u},
        {{0, 0x77}, 0x77u},
        {{0xAB00000001ull}, 1u},
    };
    for (const Case &c : cases) {
        FakeHost host;
        zncp::ProtocolEngine engine(host.services());
        const ZncpHostConfig config = host.config();
        const ZncpCallbacks callbacks = host.callbacks();
        ASSERT_EQ(engine.initialize(&host, &config, &callbacks), 0);
        host.clockReadings = c.readings;
        engine.sendInitializingMessage(kAddress, kDevice, -1);
        EXPECT_EQ(host.sent.back().header().sessionStamp, c.stamp);
    }
}

}  // namespace

/*
 * Tests ParameterReport, which builds a ParameterBlock from a device's reply to a poll. Each reply
 * is fed in three steps: beginReply with the reply's kind byte and the address it came from, one
 * addTag per tag, then endReply, which returns whether the reply counts as a report. The block
 * keeps its values from one reply to the next. presentMask marks the values the latest reply gave
 * in a valid form, and changedMask marks the values that differ from the previous report,
 * including any that appeared or disappeared. The tests read the block's fields and also its raw
 * words, since the event payload carries the block word for word.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zncp_switches/parameter_report.h"

namespace {

using namespace zncph;

// One tag of a reply; status defaults to 0, and a nonzero status keeps the tag from counting as
// present.
struct Tag {
    int type;
    std::vector<uint8_t> payload;
    uint8_t status = 0;
};

const unsigned char kResponseAddress[4] = {127, 0, 0, 1};
constexpr uint8_t kKind = 0x21;

// Tag 2's bytes are read as the little-endian word 0x12030045 and stored split into four words,
// {1, 2, 3, 0x45}. Tag 7's bytes 10,1,2,3 become the little-endian word 0x0302010A.
const std::vector<Tag> kFullReply = {
    {1, {4}},
    {2, {0x45, 0x00, 0x03, 0x12}},  // 0x12030045 -> 1.2.03.0045
    {6, {1, 2, 3, 4}},
    {7, {10, 1, 2, 3}},
};
// Six bits: the four tags above, the protocol version taken from the kind byte, and the address
// the reply came from.
constexpr uint32_t kFullPresent = kBitDeviceMode | kBitBootLoaderVersion | kBitHardwareRevision |
                                  kBitReportedAddress | kBitProtocolVersion | kBitResponseAddress;

// An empty payload is passed as nullptr, so the tests also cover a tag that has no data at all.
bool reply(ParameterReport &report, const std::vector<Tag> &tags, uint8_t kind = kKind)
{
    report.beginReply(kind, kResponseAddress);
    for (const Tag &t : tags)
        report.addTag(t.type, unsigned(t.payload.size()), t.payload.empty() ? nullptr : t.payload.data(),
                      t.status);
    return report.endReply();
}

// Copies the whole block as words, so the tests can check where each field sits and that nothing
// at all changed.
std::vector<uint32_t> words(const ParameterReport &report)
{
    std::vector<uint32_t> w(sizeof(ParameterBlock) / sizeof(uint32_t));
    std::memcpy(w.data(), &report.block(), sizeof(ParameterBlock));
    return w;
}

std::vector<uint32_t> parts(const uint32_t *first, size_t count)
{
    return {first, first + count};
}

TEST(ParameterReport, FirstReplyFillsTheBlockAndMarksEverythingPresentAsChanged)
{
    ParameterReport report;
    ASSERT_TRUE(reply(report, kFullReply));
    const ParameterBlock &b = report.block();
    EXPECT_EQ(b.presentMask, kFullPresent);
    EXPECT_EQ(b.changedMask, kFullPresent);
    EXPECT_EQ(b.deviceMode, 4u);
    EXPECT_EQ(b.unused, 0u);
    // Bytes 10,1,2,3 read little-endian give 0x0302010A, which is the order inet_addr gives for
    // 10.1.2.3.
    EXPECT_EQ(b.reportedAddress, 0x0302010Au);
    EXPECT_EQ(parts(b.bootLoaderVersion, 4), (std::vector<uint32_t>{1, 2, 3, 0x45}));
    EXPECT_EQ(parts(b.hardwareRevision, 4), (std::vector<uint32_t>{1, 2, 3, 4}));
    // Kind 0x21 is split into nibbles: the high nibble 2 goes first, then the low nibble 1.
    EXPECT_EQ(b.protocolVersion[0], 2u);
    EXPECT_EQ(b.protocolVersion[1], 1u);
    EXPECT_EQ(b.responseAddress, 0x0100007Fu);
    // The words where the event's payload carries them.
    const std::vector<uint32_t> w = words(report);
    EXPECT_EQ(w[1], 4u);
    EXPECT_EQ(parts(&w[4], 4), (std::vector<uint32_t>{1, 2, 3, 0x45}));
    EXPECT_EQ(parts(&w[20], 4), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(w[24], 2u);
    EXPECT_EQ(w[26], kFullPresent);
    EXPECT_EQ(w[27], 0x0100007Fu);

    ASSERT_TRUE(reply(report, kFullReply));
    EXPECT_EQ(report.block().changedMask, 0u) << "same values again";
}

TEST(ParameterReport, TagThatDisappearsIsChangedAndNotPresentButKeepsItsValue)
{
    ParameterReport report;
    ASSERT_TRUE(reply(report, kFullReply));
    std::vector<Tag> withoutTag6 = kFullReply;
    // Removes tag 6, the third entry in kFullReply.
    withoutTag6.erase(withoutTag6.begin() + 2);
    ASSERT_TRUE(reply(report, withoutTag6));
    const ParameterBlock &b = report.block();
    EXPECT_EQ(b.changedMask, uint32_t(kBitHardwareRevision));
    EXPECT_EQ(b.presentMask, kFullPresent & ~uint32_t(kBitHardwareRevision));
    EXPECT_EQ(parts(b.hardwareRevision, 4), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(ParameterReport, StatusFiveDiscardsTheWholeReply)
{
    ParameterReport report;
    ASSERT_TRUE(reply(report, kFullReply));
    const std::vector<uint32_t> before = words(report);
    // Tags 1 and 2 carry new values, but tag 3's invalid-reply status throws the whole reply away,
    // including values that came before it.
    const std::vector<Tag> tainted = {{1, {3}}, {2, {9, 9, 9, 9}}, {3, {1, 1, 1, 1}, kStatusInvalidReply}};
    EXPECT_FALSE(reply(report, tainted, 0x55));
    EXPECT_EQ(words(report), before);
}

TEST(ParameterReport, ReplyWithoutPollTagsIsNoReport)
{
    ParameterReport report;
    ASSERT_TRUE(reply(report, kFullReply));
    const std::vector<uint32_t> before = words(report);
    // A late acknowledgement of a command, say.
    EXPECT_FALSE(reply(report, {{0x30, {0, 0, 0, 0, 0, 0, 0, 0}}}, 0x21));
    EXPECT_EQ(words(report), before);
}

// Each case sends a single tag with kind 0, so the protocol bit stays clear and only the tag's own
// bit can be present.
TEST(ParameterReport, ValuesCountAsPresentOnlyWhenWellFormedAndNonZero)
{
    struct Case {
        Tag tag;
        uint32_t bit;
        bool present;
    };
    const Case cases[] = {
        {{1, {0}}, kBitDeviceMode, true},  // mode 0 is still a reported mode
        {{1, {}}, kBitDeviceMode, false},
        {{1, {4}, 1}, kBitDeviceMode, false},
        {{3, {1, 0, 0, 0}}, kBitFirmwareVersion, true},
        {{3, {0, 0, 0, 0}}, kBitFirmwareVersion, false},
        {{4, {1, 2, 3}}, kBitApplicationVersion, false},
        {{5, {1, 2, 3, 4, 5}}, kBitConfigurationVersion, true},  // at least four bytes
        {{6, {0, 0, 0, 0}}, kBitHardwareRevision, false},
        {{7, {1, 2, 3, 4, 5}}, kBitReportedAddress, false},  // exactly four bytes
        {{7, {1, 2, 3, 4}, 2}, kBitReportedAddress, false},
    };
    for (const Case &c : cases) {
        ParameterReport report;
        ASSERT_TRUE(reply(report, {c.tag}, 0));
        // The response address is set on every reply, so its bit is masked out before the
        // comparison.
        const uint32_t present = report.block().presentMask & ~uint32_t(kBitResponseAddress);
        EXPECT_EQ(present, c.present ? c.bit : 0u)
            << "tag " << c.tag.type << " size " << c.tag.payload.size();
    }
}

TEST(ParameterReport, KindNibblesAndResponseAddressChangeTheirBit)
{
    ParameterReport report;
    ASSERT_TRUE(reply(report, kFullReply));
    // Only the high nibble differs (3 instead of 2), and that alone marks the protocol version as
    // changed.
    ASSERT_TRUE(reply(report, kFullReply, 0x31));
    EXPECT_EQ(report.block().changedMask, uint32_t(kBitProtocolVersion));
    // Kind 0 counts as no protocol version: its bit is changed and no longer present.
    ASSERT_TRUE(reply(report, kFullReply, 0));
    EXPECT_EQ(report.block().changedMask, uint32_t(kBitProtocolVersion));
    EXPECT_EQ(report.block().presentMask & kBitProtocolVersion, 0u);

    const unsigned char elsewhere[4] = {127, 0, 0, 2};
    report.beginReply(0, elsewhere);
    report.addTag(1, 1, kFullReply[0].payload.data(), 0);
    ASSERT_TRUE(report.endReply());
    EXPECT_EQ(report.block().changedMask & kBitResponseAddress, uint32_t(kBitResponseAddress));
}

// sessionLost copies the present bits into changedMask and clears presentMask, so the first reply
// after the loss reports everything as changed.
TEST(ParameterReport, AfterALostSessionEverythingReportedCountsAsChanged)
{
    ParameterReport report;
    ASSERT_TRUE(reply(report, kFullReply));
    ASSERT_TRUE(reply(report, kFullReply));
    report.sessionLost();
    EXPECT_EQ(report.block().changedMask, kFullPresent);
    EXPECT_EQ(report.block().presentMask, 0u);
    ASSERT_TRUE(reply(report, kFullReply));
    EXPECT_EQ(report.block().changedMask, kFullPresent);
    EXPECT_EQ(report.block().presentMask, kFullPresent);
}

}  // namespace

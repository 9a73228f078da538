#include <gtest/gtest.h>

#include <vector>

#include "zncp_switches/parameter_report.h"

namespace {

using namespace zncph;

struct Tag {
    int type;
    std::vector<uint8_t> payload;
    uint8_t status = 0;
};

const unsigned char kResponseAddress[4] = {127, 0, 0, 1};
constexpr uint8_t kKind = 0x21;

const std::vector<Tag> kFullReply = {
    {1, {4}},
    {2, {0x45, 0x00, 0x03, 0x12}},  // 0x12030045 -> 1.2.03.0045
    {6, {1, 2, 3, 4}},
    {7, {10, 1, 2, 3}},
};
constexpr uint32_t kFullPresent =
    kBitMode | kBitTag2 | kBitTag6 | kBitTag7Address | kBitKind | kBitResponseAddress;

bool reply(ParameterReport &report, const std::vector<Tag> &tags, uint8_t kind = kKind)
{
    report.beginReply(kind, kResponseAddress);
    for (const Tag &t : tags)
        report.addTag(t.type, unsigned(t.payload.size()), t.payload.empty() ? nullptr : t.payload.data(),
                      t.status);
    return report.endReply();
}

std::vector<uint32_t> words(const ParameterReport &report)
{
    return {report.words(), report.words() + kParameterWords};
}

TEST(ParameterReport, FirstReplyFillsTheBlockAndMarksEverythingPresentAsChanged)
{
    ParameterReport report;
    ASSERT_TRUE(reply(report, kFullReply));
    const uint32_t *w = report.words();
    EXPECT_EQ(w[kWordPresent], kFullPresent);
    EXPECT_EQ(w[kWordChanged], kFullPresent);
    EXPECT_EQ(w[kWordMode], 4u);
    EXPECT_EQ(w[kWordUnused], 0u);
    EXPECT_EQ(w[kWordTag7Address], 0x0302010Au);
    EXPECT_EQ((std::vector<uint32_t>{w + kWordTag2, w + kWordTag2 + 4}),
              (std::vector<uint32_t>{1, 2, 3, 0x45}));
    EXPECT_EQ((std::vector<uint32_t>{w + kWordTag6, w + kWordTag6 + 4}), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(w[kWordKindHigh], 2u);
    EXPECT_EQ(w[kWordKindLow], 1u);
    EXPECT_EQ(w[kWordResponseAddress], 0x0100007Fu);

    ASSERT_TRUE(reply(report, kFullReply));
    EXPECT_EQ(report.words()[kWordChanged], 0u) << "same values again";
}

TEST(ParameterReport, TagThatDisappearsIsChangedAndNotPresentButKeepsItsValue)
{
    ParameterReport report;
    ASSERT_TRUE(reply(report, kFullReply));
    std::vector<Tag> withoutTag6 = kFullReply;
    withoutTag6.erase(withoutTag6.begin() + 2);
    ASSERT_TRUE(reply(report, withoutTag6));
    const uint32_t *w = report.words();
    EXPECT_EQ(w[kWordChanged], uint32_t(kBitTag6));
    EXPECT_EQ(w[kWordPresent], kFullPresent & ~uint32_t(kBitTag6));
    EXPECT_EQ((std::vector<uint32_t>{w + kWordTag6, w + kWordTag6 + 4}), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(ParameterReport, StatusFiveDiscardsTheWholeReply)
{
    ParameterReport report;
    ASSERT_TRUE(reply(report, kFullReply));
    const std::vector<uint32_t> before = words(report);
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

TEST(ParameterReport, ValuesCountAsPresentOnlyWhenWellFormedAndNonZero)
{
    struct Case {
        Tag tag;
        uint32_t bit;
        bool present;
    };
    const Case cases[] = {
        {{1, {0}}, kBitMode, true},  // mode 0 is still a reported mode
        {{1, {}}, kBitMode, false},
        {{1, {4}, 1}, kBitMode, false},
        {{3, {1, 0, 0, 0}}, kBitTag2 << 1, true},
        {{3, {0, 0, 0, 0}}, kBitTag2 << 1, false},
        {{4, {1, 2, 3}}, kBitTag2 << 2, false},
        {{5, {1, 2, 3, 4, 5}}, kBitTag2 << 3, true},  // at least four bytes
        {{6, {0, 0, 0, 0}}, kBitTag6, false},
        {{7, {1, 2, 3, 4, 5}}, kBitTag7Address, false},  // exactly four bytes
        {{7, {1, 2, 3, 4}, 2}, kBitTag7Address, false},
    };
    for (const Case &c : cases) {
        ParameterReport report;
        ASSERT_TRUE(reply(report, {c.tag}, 0));
        const uint32_t present = report.words()[kWordPresent] & ~uint32_t(kBitResponseAddress);
        EXPECT_EQ(present, c.present ? c.bit : 0u)
            << "tag " << c.tag.type << " size " << c.tag.payload.size();
    }
}

TEST(ParameterReport, KindNibblesAndResponseAddressChangeTheirBit)
{
    ParameterReport report;
    ASSERT_TRUE(reply(report, kFullReply));
    ASSERT_TRUE(reply(report, kFullReply, 0x31));
    EXPECT_EQ(report.words()[kWordChanged], uint32_t(kBitKind));
    ASSERT_TRUE(reply(report, kFullReply, 0));
    EXPECT_EQ(report.words()[kWordChanged], uint32_t(kBitKind));
    EXPECT_EQ(report.words()[kWordPresent] & kBitKind, 0u);

    const unsigned char elsewhere[4] = {127, 0, 0, 2};
    report.beginReply(0, elsewhere);
    report.addTag(1, 1, kFullReply[0].payload.data(), 0);
    ASSERT_TRUE(report.endReply());
    EXPECT_EQ(report.words()[kWordChanged] & kBitResponseAddress, uint32_t(kBitResponseAddress));
}

TEST(ParameterReport, AfterALostSessionEverythingReportedCountsAsChanged)
{
    ParameterReport report;
    ASSERT_TRUE(reply(report, kFullReply));
    ASSERT_TRUE(reply(report, kFullReply));
    report.sessionLost();
    EXPECT_EQ(report.words()[kWordChanged], kFullPresent);
    EXPECT_EQ(report.words()[kWordPresent], 0u);
    ASSERT_TRUE(reply(report, kFullReply));
    EXPECT_EQ(report.words()[kWordChanged], kFullPresent);
    EXPECT_EQ(report.words()[kWordPresent], kFullPresent);
}

}  // namespace

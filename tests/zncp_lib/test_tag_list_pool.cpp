/*
 * Checks zncp::TagListPool, which holds 256 numbered lists, each a 1024-byte packet buffer with a
 * 16-byte header in front and tags appended after it. open takes the lowest free list and chooses
 * a long (16-byte) or short (8-byte) trailer; addTag appends a 2-byte type, 2-byte length and the
 * value; markSubmitted freezes a list and release returns it. dataLength and packetLength report
 * the tag bytes and the whole packet.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zncp_lib/tag_list_pool.h"

namespace {

using zncp::TagListPool;

TEST(TagListPool, HandsOutAllListsThenRefusesAndReusesTheLowestReleased)
{
    auto pool = std::make_unique<TagListPool>();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(pool->open(false), i);
    // Even a long-trailer request fails once all 256 are out.
    EXPECT_EQ(pool->open(true), -1);
    pool->release(7);
    pool->release(3);
    // The lowest released list comes first, not the most recent.
    EXPECT_EQ(pool->open(false), 3);
    EXPECT_EQ(pool->open(false), 7);
}

TEST(TagListPool, CapacityIs1000OrWithLongTrailer992)
{
    auto pool = std::make_unique<TagListPool>();
    const std::vector<uint8_t> value(996, 0xAB);
    // With a 4-byte tag header the largest value is 1024 − 16 − 8 − 4 = 996 with the short trailer
    // and 1024 − 16 − 16 − 4 = 988 with the long one.
    struct Case {
        bool longTrailer;
        unsigned largestValue;
    } cases[] = {{false, 996}, {true, 988}};
    for (const Case &c : cases) {
        const int list = pool->open(c.longTrailer);
        EXPECT_EQ(pool->addTag(list, 1, c.largestValue + 1, value.data()), -1);
        EXPECT_EQ(pool->dataLength(list), 0u) << "a refused tag leaves the list as it was";
        EXPECT_EQ(pool->addTag(list, 1, c.largestValue, value.data()), 0);
        // The list is exactly 1024 bytes now, so even a 4-byte empty tag no longer fits.
        EXPECT_EQ(pool->addTag(list, 2, 0, nullptr), -1) << "not even an empty tag fits now";
        EXPECT_EQ(pool->packetLength(list), 1024u);
    }
}

TEST(TagListPool, SevenEmptyTagsInALongTrailerListMakeA60BytePacket)
{
    auto pool = std::make_unique<TagListPool>();
    const int list = pool->open(true);
    for (int type = 1; type <= 7; ++type)
        ASSERT_EQ(pool->addTag(list, type, 0, nullptr), 0);
    EXPECT_EQ(pool->dataLength(list), 28u);
    EXPECT_EQ(pool->packetLength(list), 60u);
    const uint8_t *tag = pool->buffer(list) + 16 + 4 * 6;
    // The seventh tag starts after six 4-byte tags: type 7, length 0.
    EXPECT_EQ(std::vector<uint8_t>(tag, tag + 4), (std::vector<uint8_t>{7, 0, 0, 0}));
}

TEST(TagListPool, WritesLowSixteenBitsLittleEndian)
{
    auto pool = std::make_unique<TagListPool>();
    const int list = pool->open(false);
    const uint8_t value[3] = {9, 8, 7};
    ASSERT_EQ(pool->addTag(list, 0x12345, 3, value), 0);
    const uint8_t *tag = pool->buffer(list) + 16;
    // Type 0x12345 keeps only 0x2345, stored 0x45 0x23, followed by length 3 and the value.
    EXPECT_EQ(std::vector<uint8_t>(tag, tag + 7), (std::vector<uint8_t>{0x45, 0x23, 3, 0, 9, 8, 7}));
    EXPECT_EQ(pool->buffer(list)[0], 1);
    EXPECT_EQ(pool->buffer(list)[1], 0x10);
}

TEST(TagListPool, AddingToAListThatIsNotOpenFailsAndWritesNothing)
{
    auto pool = std::make_unique<TagListPool>();
    const uint8_t value[2] = {1, 2};
    // List 5 was never opened; its buffer must stay byte for byte the same.
    const std::vector<uint8_t> before(pool->buffer(5), pool->buffer(5) + 1024);
    EXPECT_EQ(pool->addTag(5, 1, 2, value), -1);
    EXPECT_EQ(std::vector<uint8_t>(pool->buffer(5), pool->buffer(5) + 1024), before);
    EXPECT_EQ(pool->addTag(256, 1, 2, value), -1);
    EXPECT_EQ(pool->addTag(0xFFFFFFFFu, 1, 2, value), -1);

    const int list = pool->open(false);
    EXPECT_EQ(pool->addTag(list, 1, 0xFFFFFFFEu, value), -1) << "length must not wrap the capacity check";
    pool->markSubmitted(list);
    EXPECT_EQ(pool->addTag(list, 1, 2, value), -1) << "a list handed to a session no longer grows";
}

}  // namespace

/*
 * Exercises CBaseIoBuffer, a ring of blocks that each have a 4-byte header. A writer reserves a
 * block with WriteBlock, fills it and publishes it with WriteBlockCommit. A reader walks the
 * published blocks with ReadBlock and releases them with ReadBlockFree. The tests check where the
 * writer wraps, that it never reaches the reader, chained reservations, copying and reset, and
 * order with one writer thread and one reader thread.
 */
#include <string.h>

#include <thread>

#include <gtest/gtest.h>

#include "qscrt/qscrt.h"

namespace {

// Reserves a fresh block, fills it with one byte value and publishes it; returns null without
// committing when the ring has no room.
void *write_committed(CBaseIoBuffer &ring, uint32_t length, uint8_t fill)
{
    void *block = ring.WriteBlock(nullptr, length);
    if (block) {
        memset(block, fill, length);
        ring.WriteBlockCommit(block);
    }
    return block;
}

TEST(BaseIoBuffer, WrapsWithAZeroWordAndRefusesToOvertakeTheReader)
{
    // Asked for 62 bytes, the ring holds 64. Each block costs its length plus 4 header bytes, so
    // two 20-byte blocks fill 0..23 and 24..47.
    CBaseIoBuffer ring(62);
    ASSERT_EQ(ring.capacity(), 64u);
    auto *base = static_cast<uint8_t *>(write_committed(ring, 20, 1)) - 4;
    ASSERT_NE(write_committed(ring, 20, 2), nullptr);  // 24..47
    // A 12-byte block needs 16 bytes from 48 and would end at 64, which is the reader's position 0
    // after wrapping, so it is refused.
    EXPECT_EQ(ring.WriteBlock(nullptr, 12), nullptr);  // would end on the reader
    EXPECT_EQ(ring.WriteBlock(nullptr, 40), nullptr);

    uint32_t length = 0;
    void *first = ring.ReadBlock(nullptr, &length);
    ASSERT_EQ(first, base + 4);
    EXPECT_EQ(length, 20u);
    ring.ReadBlockFree(first);  // reader at 24

    // The block needs 20 bytes, more than 48..63 holds. The writer marks 48 with a zero word and
    // places the block at 0, in the room freed by the first block; the writer then stands at 20.
    void *wrapped = ring.WriteBlock(nullptr, 16);  // 48 + 20 > 64
    ASSERT_EQ(wrapped, base + 4);
    uint32_t marker;
    memcpy(&marker, base + 48, 4);
    EXPECT_EQ(marker, 0u);
    memset(wrapped, 3, 16);
    // The reader, at 24, finds the second block, but nothing follows it until the wrapped block is
    // committed.
    EXPECT_EQ(ring.ReadBlock(ring.ReadBlock(nullptr, &length), &length), nullptr);  // unpublished
    ring.WriteBlockCommit(wrapped);
    // Another 4-byte block would span 20..27 and overlap the unread block at 24.
    EXPECT_EQ(ring.WriteBlock(nullptr, 4), nullptr);  // 20 + 8 would pass 24

    void *second = ring.ReadBlock(nullptr, &length);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(static_cast<uint8_t *>(second)[0], 2);
    // Reading past the second block follows the zero word back to the start of the ring.
    void *third = ring.ReadBlock(second, &length);
    EXPECT_EQ(third, wrapped);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(ring.ReadBlock(third, &length), nullptr);
    // Freeing the wrapped block leaves nothing to read, although the second block was never freed
    // on its own.
    ring.ReadBlockFree(third);
    EXPECT_EQ(ring.ReadBlock(nullptr, &length), nullptr);
}

TEST(BaseIoBuffer, ChainsReservationsAndResets)
{
    CBaseIoBuffer ring;
    EXPECT_FALSE(ring.Create(0));
    ASSERT_TRUE(ring.Create(64));
    // Passing the previous reservation chains the next one after it: b sits 12 bytes after a,
    // which is a's 8 bytes plus b's header. Only b is committed, yet reading starts at a.
    void *a = ring.WriteBlock(nullptr, 8);
    void *b = ring.WriteBlock(a, 8);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(static_cast<uint8_t *>(b) - static_cast<uint8_t *>(a), 12);
    ring.WriteBlockCommit(b);
    uint32_t length;
    EXPECT_EQ(ring.ReadBlock(nullptr, &length), a);
    CBaseIoBuffer copy(ring);
    EXPECT_NE(copy.ReadBlock(nullptr, &length), nullptr);
    ring.Reset();
    EXPECT_EQ(ring.ReadBlock(nullptr, &length), nullptr);
    // After Reset the ring is empty, but 64 bytes still do not fit once the header is counted.
    EXPECT_EQ(ring.WriteBlock(nullptr, 64), nullptr);
}

TEST(BaseIoBuffer, OneWriterOneReaderKeepOrder)
{
    // Lengths run 1..97 and each block is filled with the low byte of its index, so the reader can
    // check length, first byte and last byte in order. Either side yields while the ring is full
    // or empty.
    CBaseIoBuffer ring(1000);
    constexpr uint32_t kBlocks = 20000;
    std::thread writer([&] {
        for (uint32_t i = 0; i < kBlocks;) {
            uint32_t length = 1 + i % 97;
            auto *block = static_cast<uint8_t *>(ring.WriteBlock(nullptr, length));
            if (!block) {
                std::this_thread::yield();
                continue;
            }
            memset(block, uint8_t(i), length);
            ring.WriteBlockCommit(block);
            ++i;
        }
    });
    uint32_t bad = 0;
    for (uint32_t i = 0; i < kBlocks;) {
        uint32_t length;
        auto *block = static_cast<uint8_t *>(ring.ReadBlock(nullptr, &length));
        if (!block) {
            std::this_thread::yield();
            continue;
        }
        if (length != 1 + i % 97 || block[0] != uint8_t(i) || block[length - 1] != uint8_t(i))
            ++bad;
        ring.ReadBlockFree(block);
        ++i;
    }
    writer.join();
    EXPECT_EQ(bad, 0u);
}

}  // namespace

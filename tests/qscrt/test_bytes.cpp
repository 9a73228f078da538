/*
 * Tests the byte-order swaps, round_to_pow_2 and the exchange sort that uses a user comparison
 * callback.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "qscrt/qscrt.h"

namespace {

TEST(ByteOrder, Swaps)
{
    EXPECT_EQ(swap_word(0x1234), 0x3412);
    EXPECT_EQ(swap_dword(0x12345678u), 0x78563412u);
    uint16_t words[3] = {0x0102, 0x0304, 0x0506};
    EXPECT_EQ(swap_word_buf(words, 3), 2);  // an odd length takes the partial word too
    EXPECT_EQ(words[0], 0x0201);
    EXPECT_EQ(words[1], 0x0403);
    EXPECT_EQ(words[2], 0x0506);
    EXPECT_EQ(swap_word_buf(words, 0), 0);
}

TEST(PowerOfTwo, DoublesTheHighestBit)
{
    struct {
        uint32_t in, out;
    } cases[] = {
        {0, 0},
        {1, 2},
        {4, 8},
        {5, 8},
        {0x40000000u, 0x80000000u},
        {0x7FFFFFFFu, 0x80000000u},
        {0x80000000u, 0},
        {0xFFFFFFFFu, 0},
    };
    // The result is the highest set bit doubled, even for a power of two: 4 gives 8. From
    // 0x80000000 up the doubling overflows to 0, and 0 stays 0.
    for (const auto &c : cases)
        EXPECT_EQ(round_to_pow_2(c.in), c.out) << c.in;
}

struct SortLog {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
};

// Logs each pair it is given and returns nonzero when a must come after b, judged only by the low
// byte.
int after(uint32_t a, uint32_t b, void *user)
{
    static_cast<SortLog *>(user)->calls.emplace_back(a, b);
    return (a & 0xFF) > (b & 0xFF);
}

TEST(ExchangeSort, SortsInPlaceWithTheDocumentedCalls)
{
    SortLog log;
    uint32_t v[] = {3, 1, 2};
    bubblesort(v, 3, after, &log);
    EXPECT_EQ(std::vector<uint32_t>(v, v + 3), (std::vector<uint32_t>{1, 2, 3}));
    // (0,1) 3>1 swap -> 1,3,2; (0,2) 1>2 no; (1,2) 3>2 swap.
    EXPECT_EQ(log.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 1}, {1, 2}, {3, 2}}));

    // Keyed on the low byte: ties keep their order.
    uint32_t ties[] = {0x102, 0x201, 0x301, 0x402};
    // Low bytes 2, 1, 1, 2 sort to 1, 1, 2, 2.
    bubblesortv(ties, 4, after, &log);
    EXPECT_EQ(std::vector<uint32_t>(ties, ties + 4), (std::vector<uint32_t>{0x201, 0x301, 0x102, 0x402}));

    log.calls.clear();
    // A zero count, a null array or a null callback sorts nothing and never calls back.
    bubblesort(v, 0, after, &log);
    bubblesort(nullptr, 3, after, &log);
    bubblesort(v, 3, nullptr, &log);
    EXPECT_TRUE(log.calls.empty());
}

}  // namespace

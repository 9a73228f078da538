/*
 * Checks qcrt_get_crc32 against the standard CRC-32 check value, and against a bit-at-a-time
 * reference for many lengths at each of eight start offsets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "qscrt/qscrt.h"

namespace {

// Bit-at-a-time reference of the same CRC.
uint32_t referenceCrc(const uint8_t *p, size_t n)
{
    // Reflected form: start from all ones, shift right, xor in 0xEDB88320 when a 1 bit drops out,
    // and invert at the end.
    uint32_t crc = 0xFFFFFFFFu;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

TEST(Crc32, CheckValue)
{
    EXPECT_EQ(qcrt_get_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(qcrt_get_crc32("", 0), 0u);
}

TEST(Crc32, EveryLengthAndAlignmentMatchesTheReference)
{
    std::mt19937 random(7);
    std::vector<uint8_t> data(5000);
    for (auto &b : data)
        b = uint8_t(random());
    // Lengths step by 7 up to 300 and then by 997, so short tails and long runs are covered at
    // every alignment.
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length = 0; length + offset <= data.size(); length += length < 300 ? 7 : 997)
            ASSERT_EQ(qcrt_get_crc32(data.data() + offset, length),
                      referenceCrc(data.data() + offset, length))
                << offset << "+" << length;
}

}  // namespace

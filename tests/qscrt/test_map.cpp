/*
 * Tests the flat map family: map_t and the l, ll, v and lv variants keep entries by position,
 * differing in the widths of keys and values. The map tests show that capacity grows in steps of
 * 8, that inserting an existing key replaces its value, that erase keeps the order of the rest,
 * and that reading a position past the count kills the process.
 */
#include <gtest/gtest.h>

#include "qscrt/qscrt.h"

namespace {

TEST(Map, GrowsByEightAndReplacesValues)
{
    map_t m;
    map_init(&m);
    EXPECT_EQ(m.capacity, 8);
    for (uint16_t k = 1; k <= 9; ++k)
        EXPECT_EQ(map_insert(&m, k, uint16_t(k * 10)), 0);
    // The ninth insert overflows the first 8 slots, and the capacity grows by 8 to 16.
    EXPECT_EQ(m.capacity, 16);
    EXPECT_EQ(map_get_n(&m), 9);
    // An existing key gets the new value and the count stays 9.
    map_insert(&m, 5, 555);
    EXPECT_EQ(map_get_n(&m), 9);
    uint16_t value = 0;
    // find answers 0 when the key is found and 1 when not; a null out pointer is accepted.
    EXPECT_EQ(map_find(&m, 5, &value), 0);
    EXPECT_EQ(value, 555);
    EXPECT_EQ(map_find(&m, 42, &value), 1);
    EXPECT_EQ(map_find(&m, 9, nullptr), 0);
    // Lookups take a position: with keys 1 to 9 inserted in order, position 8 holds key 9 and
    // position 0 holds value 10.
    EXPECT_EQ(map_lookup(&m, 8), 9);
    EXPECT_EQ(map_lookup_value(&m, 0), 10);
    map_delete(&m);
    EXPECT_EQ(m.entries, nullptr);
    EXPECT_EQ(map_get_n(&m), 0);
}

TEST(Map, EraseKeepsOrder)
{
    mapll_t m;
    mapll_init_n(&m, 2);
    for (uint32_t k : {1u, 2u, 3u})
        mapll_insert(&m, k, k + 100);
    // erase answers 0 on removal and 1 when the key is already gone.
    EXPECT_EQ(mapll_erase(&m, 2), 0);
    EXPECT_EQ(mapll_erase(&m, 2), 1);
    ASSERT_EQ(mapll_get_n(&m), 2);
    EXPECT_EQ(mapll_lookup(&m, 0), 1u);
    EXPECT_EQ(mapll_lookup(&m, 1), 3u);
    EXPECT_EQ(mapll_lookup_value(&m, 1), 103u);
    mapll_delete(&m);
}

TEST(Map, KeysAndValuesKeepTheirWidths)
{
    mapl_t wide_key;
    mapl_init(&wide_key);
    // 0x10001 and 1 share their low 16 bits, so only a 32-bit key keeps them as two entries.
    mapl_insert(&wide_key, 0x10001, 1);
    mapl_insert(&wide_key, 1, 2);
    EXPECT_EQ(mapl_get_n(&wide_key), 2);
    mapl_delete(&wide_key);

    mapv_t wide_value;
    mapv_init(&wide_value);
    mapv_insert(&wide_value, 7, 0xDEADBEEF);
    uint32_t value = 0;
    mapv_find(&wide_value, 7, &value);
    EXPECT_EQ(value, 0xDEADBEEFu);
    mapv_delete(&wide_value);

    maplv_t both;
    maplv_init(&both);
    maplv_insert(&both, 0xFFFFFFFF, 0x80000000);
    EXPECT_EQ(maplv_lookup(&both, 0), 0xFFFFFFFFu);
    maplv_delete(&both);
}

TEST(MapDeathTest, LookupPastTheCountEndsTheProcess)
{
    map_t m;
    map_init(&m);
    map_insert(&m, 1, 1);
    // Position 1 equals the count of 1, one past the last entry.
    EXPECT_DEATH(map_lookup(&m, 1), "");
    map_delete(&m);
}

}  // namespace

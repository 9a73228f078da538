/*
 * Tests index_memory_table, a fixed set of records reached through an array of pointers. Insert
 * and delete shift the pointers while the records stay where they are.
 */
#include <string.h>

#include <gtest/gtest.h>

#include "qscrt/qscrt.h"

namespace {

struct Table : ::testing::Test {
    index_memory_table table;
    void TearDown() override { table.destroy(); }
};

TEST_F(Table, AppendUntilFullThenReuseDeleted)
{
    ASSERT_TRUE(table.create(3, 16));
    // A second create on a live table fails.
    EXPECT_FALSE(table.create(3, 16));
    void *a = table.append_record();
    void *b = table.append_record();
    void *c = table.append_record();
    EXPECT_TRUE(a && b && c);
    EXPECT_TRUE(a != b && b != c && a != c);
    EXPECT_EQ(table.append_record(), nullptr);
    EXPECT_EQ(table.insert_record(0), nullptr);
    // Deleting index 0 shifts b and c down, so index 2 is then out of range. a's storage is handed
    // out by the next append.
    EXPECT_TRUE(table.delete_record(0));
    EXPECT_FALSE(table.delete_record(2));
    EXPECT_EQ(table[0], b);
    EXPECT_EQ(table.get_record(2), nullptr);
    EXPECT_EQ(table.append_record(), a);
    EXPECT_EQ(table.get_record_count(), 3u);
    EXPECT_EQ(table.get_total_count(), 3u);
}

TEST_F(Table, InsertMovesPointersNotRecords)
{
    ASSERT_TRUE(table.create(4, 8));
    auto *a = static_cast<char *>(table.append_record());
    auto *b = static_cast<char *>(table.append_record());
    strcpy(a, "A");
    strcpy(b, "B");
    auto *fresh = static_cast<char *>(table.insert_record(0));
    strcpy(fresh, "new");
    EXPECT_STREQ(static_cast<char *>(table[0]), "new");
    EXPECT_EQ(table[1], a);
    EXPECT_EQ(table[2], b);
    void *appended = table.insert_record(99);
    EXPECT_EQ(appended, table[3]);
    // clean empties the table, and later appends reuse the records from the first one, zeroed.
    EXPECT_TRUE(table.clean());
    EXPECT_EQ(table.get_record_count(), 0u);
    EXPECT_EQ(table.append_record(), a);
    EXPECT_EQ(*a, 0);
}

TEST(TableCreate, RefusesEmptyShapes)
{
    index_memory_table table;
    // Zero records or a zero record size is refused, and an uncreated table gives null or false.
    EXPECT_FALSE(table.create(0, 8));
    EXPECT_FALSE(table.create(8, 0));
    EXPECT_FALSE(table.clean());
    EXPECT_EQ(table.get_record(0), nullptr);
    EXPECT_EQ(table.append_record(), nullptr);
}

}  // namespace

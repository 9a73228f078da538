/*
 * Checks that formatText fills printf-style conversions from a typed argument list. When a
 * conversion does not fit its argument, the argument list is too short or long, or the conversion
 * is unsupported, the result is still plain text and no wrong value is read.
 */
#include "lanlocator/resources/text_format.h"

#include <gtest/gtest.h>

#include <string>

using resources::formatText;

TEST(TextFormat, FillsConversionsLikePrintf)
{
    EXPECT_EQ(formatText("State: %s.", {"Online"}), "State: Online.");
    EXPECT_EQ(formatText("%s back within %u s", {"Shutdown", 12u}), "Shutdown back within 12 s");
    EXPECT_EQ(formatText("result %d", {-851}), "result -851");
    EXPECT_EQ(formatText("%01X.%01X.%02X.%04X", {1u, 2u, 3u, 0x4Au}), "1.2.03.004A");
    EXPECT_EQ(formatText("%02X:%02x", {uint8_t{0xAB}, uint8_t{0xcd}}), "AB:cd");
    EXPECT_EQ(formatText("[%-6s|%6s|%.2s]", {"ab", "cd", "efgh"}), "[ab    |    cd|ef]");
    EXPECT_EQ(formatText("100%% %c", {'x'}), "100% x");
    EXPECT_EQ(formatText("%ld %lu %hhu", {7, 8u, 9u}), "7 8 9");
    // Flags, width and precision as printf treats them.
    EXPECT_EQ(formatText("[%05d|%-5d|%+d|% d|%5.3d|%.0d]", {-42, 7, 7, 7, 7, 0}),
              "[-0042|7    |+7| 7|  007|]");
    // The # flag adds 0x or 0X, and a leading 0 for octal, but octal 0 stays 0. With a precision
    // the 0 flag is ignored, so 10 at %08.3x prints 00a right-aligned in 8.
    EXPECT_EQ(formatText("[%#x|%#X|%#o|%#o|%08.3x]", {255u, 255u, 8u, 0u, 10u}),
              "[0xff|0XFF|010|0|     00a]");
    // The 64-bit extremes print in full, while -1 under %x prints as 32 bits: ffffffff.
    EXPECT_EQ(formatText("%d %u %x", {INT64_MIN, UINT64_MAX, -1}),
              "-9223372036854775808 18446744073709551615 ffffffff");
}

TEST(TextFormat, ReadsOnlyWhatTheArgumentIs)
{
    // A bundle text whose conversions do not match the arguments must not read the wrong thing.
    EXPECT_EQ(formatText("%s", {42}), "42");
    EXPECT_EQ(formatText("%d", {"text"}), "text");
    EXPECT_EQ(formatText("%u", {-1}), "4294967295");
    // A conversion with no argument left prints nothing.
    EXPECT_EQ(formatText("%s and %s", {"one"}), "one and ");
    EXPECT_EQ(formatText("no conversions", {1, "two"}), "no conversions");
    // %n prints nothing and takes no argument, so "kept" still reaches %s.
    EXPECT_EQ(formatText("%n%s", {"kept"}), "kept");
    // A star width or a width of 99999 drops that conversion's output but still uses up its
    // argument, so "x" lands in %s.
    EXPECT_EQ(formatText("%*d|%s", {5, "x"}), "|x");
    EXPECT_EQ(formatText("%99999d|%s", {5, "x"}), "|x");
    EXPECT_EQ(formatText("trailing %", {1}), "trailing ");
    EXPECT_EQ(formatText("%s", {std::string(5000, 'a')}).size(), 5000u);
}

TEST(TextFormat, KeepsUtf8AndEmbeddedTextExact)
{
    EXPECT_EQ(formatText("Состояние: %s.", {"В сети"}), "Состояние: В сети.");
    // Percent signs inside an argument are copied, not expanded.
    EXPECT_EQ(formatText("%s", {std::string_view("100%d", 5)}), "100%d");
}

/*
 * Tests the ASCII string helpers: case-insensitive comparisons, in-place case folding and small
 * character helpers, the wildcard matcher and numberCmp, mostly with tables of inputs and expected
 * results. They show that only ASCII letters fold, and that the comparisons give length
 * differences when one string is a prefix of the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "qscrt/qscrt.h"

namespace {

TEST(StringCompare, CaseInsensitiveResults)
{
    EXPECT_EQ(st_stricmp("Name", "NAME"), 0);
    EXPECT_EQ(st_stricmp("", ""), 0);
    EXPECT_EQ(st_stricmp("ab", "abc"), -1);
    EXPECT_EQ(st_stricmp("abc", "ab"), 1);
    EXPECT_EQ(st_stricmp("abc", "abd"), 1);
    // When one string is a prefix of the other, the result is the difference of lengths: 1 - 4 =
    // -3.
    EXPECT_EQ(st_stricmp("a", "abcd"), -3);
    EXPECT_NE(st_stricmp("\xC4", "\xE4"), 0);  // only ASCII letters fold
    EXPECT_NE(st_stricmp("[", "{"), 0);

    EXPECT_EQ(st_strnicmp("abcdef", "ABCxyz", 3), 0);
    EXPECT_EQ(st_strnicmp("ab", "AB", 5), 0);
    EXPECT_NE(st_strnicmp("ab", "ABC", 5), 0);
    EXPECT_EQ(st_strnicmp("x", "y", 0), 0);
    EXPECT_EQ(st_strnicmp("abX", "abYZ", 4), -1);  // one left in a, two in b

    // Only the first 3 characters are compared; extra characters in a then make up the result, 3
    // for "abcdef".
    EXPECT_EQ(st_stricmpn("abc", "ABCD", 3), 0);
    EXPECT_EQ(st_stricmpn("abcd", "ABC", 3), 1);
    EXPECT_EQ(st_stricmpn("abcdef", "ABC", 3), 3);
    EXPECT_NE(st_stricmpn("abd", "ABC", 3), 0);
}

TEST(StringCase, FoldingAndSmallHelpers)
{
    char text[] = "MiXeD 123 \xC4";
    // Both fold in place and return the buffer; the byte 0xC4 is left alone.
    EXPECT_STREQ(st_strlower(text), "mixed 123 \xC4");
    EXPECT_STREQ(st_strupper(text), "MIXED 123 \xC4");
    EXPECT_EQ(st_lower_case('Q'), unsigned('q'));
    EXPECT_EQ(st_upper_case('q'), unsigned('Q'));
    EXPECT_EQ(st_upper_case(0xE4), 0xE4u);
    EXPECT_EQ(st_is_slash('/'), 1);
    EXPECT_EQ(st_is_slash('\\'), 1);
    EXPECT_EQ(st_is_slash('|'), 0);
    EXPECT_EQ(st_hextoa('7'), 7);
    EXPECT_EQ(st_hextoa('b'), 11);
    EXPECT_EQ(st_hextoa('F'), 15);
    // A non-hex character gives 0.
    EXPECT_EQ(st_hextoa('g'), 0);
    // Skips spaces, tabs, CR and LF and returns a pointer into the same string.
    EXPECT_STREQ(st_strskip(" \t\r\n x "), "x ");
    EXPECT_STREQ(st_strskip("   "), "");
}

TEST(Wildcards, MatchTable)
{
    struct {
        const char *pattern;
        const char *text;
        int expected;
    } cases[] = {
        {"*.CONF", "lanlocator.conf", 0},
        {"*.CONF", "a.conf.conf", 0},
        {"*.conf", "conf", 1},
        {"a?c", "ABC", 0},
        {"a?c", "ac", 1},
        {"*", "", 0},
        {"*", "anything", 0},
        {"abc", "abcd", 1},
        {"abc", "ab", 1},
        {"", "", 0},
        {"", "x", 1},
        {"a*", "a", 0},
        {"a*c*e", "abcde", 0},
        {"a*c*e", "abde", 1},
        {"**x", "yx", 0},
        {"*ab", "abab", 0},
        {"a*b*", "aXbY", 0},
        {"?", "", 1},
        {"*?x", "x", 1},
        {"dev-??", "DEV-12", 0},
        {"dev-??", "dev-1", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(st_compare_with_wildcards(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
}

TEST(NumberCompare, CommonPrefix)
{
    struct {
        const char *a;
        const char *b;
        int result;
        int length;
    } cases[] = {
        {"123", "12345", 0, 3}, {"12345", "123", 1, 3}, {"124", "123", -1, 2}, {"123", "123", 0, 3},
        {"9", "123", -1, 0},    {"1", "", 1, 0},        {"", "", -1, 0},       {"", "1", -1, 0},
    };
    for (const auto &c : cases) {
        int length = 99;
        EXPECT_EQ(numberCmp(c.a, c.b, &length), c.result) << c.a << " vs " << c.b;
        EXPECT_EQ(length, c.length) << c.a << " vs " << c.b;
    }
}

}  // namespace

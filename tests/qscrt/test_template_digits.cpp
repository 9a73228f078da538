/*
 * Tests parseNumber and parseCallerID, which match a number against a digit template with an
 * optional upper bound and an optional replacement. Both write the rewritten number and return its
 * length, or a negative code, and both report the template position reached. check runs one table
 * row against either parser with the same signature. The tests also show which characters the
 * ITemplateDigits and ICallerIDTemplateDigits predicates accept, and how tagVariant values pass
 * the param_validator checks and the VAR_ macros.
 */
#include <string>

#include <gtest/gtest.h>

#include "qscrt/qscrt.h"

namespace {

// One row: template, bound, replacement and number in, then the expected result, output and
// template position.
struct Case {
    const char *tmpl;
    const char *bound;
    const char *replacement;
    const char *number;
    int result;
    const char *output;  // null: not checked
    int position;
};

// output and position are preset to values no parser result should match, so a stale value is
// caught. The position is always compared and the output only when a row gives one.
void check(int (*parse)(const char *, const char *, const char *, const char *, char *, int *), const Case &c)
{
    char output[128] = "garbage";
    int position = -999;
    int result = parse(c.tmpl, c.bound, c.replacement, c.number, output, &position);
    // Nulls print as "-" so every row has a readable name in failure messages.
    std::string what = std::string(c.tmpl) + " / " + (c.bound ? c.bound : "-") + " / " +
                       (c.replacement ? c.replacement : "-") + " / " + c.number;
    EXPECT_EQ(result, c.result) << what;
    EXPECT_EQ(position, c.position) << what;
    if (c.output) {
        EXPECT_STREQ(output, c.output) << what;
    }
}

TEST(ParseNumber, Results)
{
    const Case cases[] = {
        {"8XXX", nullptr, nullptr, "8123", 4, "8123", 3},
        {"8XXX", "", nullptr, "81", 0, nullptr, 2},
        {"8XXX", nullptr, nullptr, "", 0, nullptr, 0},
        {"8XXX", nullptr, nullptr, "9123", -10, nullptr, 0},
        {"2XX", "4XX", nullptr, "315", 3, "315", 2},
        {"2XX", "4XX", nullptr, "512", -10, nullptr, 0},
        {"2XX", "4XX", nullptr, "199", -10, nullptr, 0},
        {"25X", "31X", nullptr, "299", 3, "299", 2},  // above the low bound: free after
        {"25X", "31X", nullptr, "249", -10, nullptr, 1},
        {"25X", "31X", nullptr, "320", -10, nullptr, 1},
        {"=XXX", nullptr, nullptr, "12", -11, nullptr, 3},
        {"=XXX", nullptr, nullptr, "1234", -12, nullptr, 4},
        {"=XXX", nullptr, nullptr, "123", 3, "123", 2},
        {"XXX", nullptr, nullptr, "1234", 4, "1234", 3},
        {"8X?", nullptr, nullptr, "81", -1, nullptr, 2},
        {"8X?", nullptr, nullptr, "812", 3, "812", 2},
        {"8X?", nullptr, nullptr, "81234", 5, "81234", 4},
        {"9W", nullptr, nullptr, "9", -100, nullptr, 1},
        {"9WX", nullptr, "XW", "95", 3, "9W5", 2},
        {"-XXX", nullptr, "7", "123", 4, "7123", 3},
        {"-XXX", nullptr, nullptr, "123", -20, nullptr, 0},
        {"X-X", nullptr, "", "12", -20, nullptr, 1},
        {"-XX", nullptr, "W", "12", -22, nullptr, 0},
        {"-XX", nullptr, "X5", "12", -40, nullptr, 0},
        {"XX", nullptr, "1R", "12", -21, nullptr, 1},
        {"W9", nullptr, nullptr, "9", -41, nullptr, 0},
        {"8Y", nullptr, nullptr, "81", -30, nullptr, 1},
        {"X=X", nullptr, nullptr, "12", -30, nullptr, 1},
        {"=X?", nullptr, nullptr, "12", -30, nullptr, 2},
        {"8T", nullptr, nullptr, "8", -30, nullptr, 1},
        {"XX%", nullptr, nullptr, "12", 2, "12", 1},
        {"XX%", nullptr, nullptr, "123", -10, nullptr, 2},
        {"=XX%", nullptr, nullptr, "12", -41, nullptr, 3},
        {"%", nullptr, nullptr, "", 1, "", -1},
        {"8XXX", nullptr, "W9XXX", "8123", 5, "W9123", 4},
        {"XXX", nullptr, "-XX", "123", 2, "23", 1},
        {"XXX", nullptr, "XXX,", "123", 3, "123", 2},  // trailing pause removed
        {"XR", nullptr, "5-7", "1234", 3, "574", 2},
        {"X", nullptr, "X00", "5", 3, "500", 2},
        {"*#", nullptr, nullptr, "*#", 2, "*#", 1},
        {"1X", nullptr, nullptr, "1a", 2, "1a", 1},  // a is the DTMF digit D
        {"1X", nullptr, nullptr, "1+", -10, nullptr, 1},
    };
    for (const Case &c : cases)
        check(parseNumber, c);
}

// The caller-ID form rejects W, '=' and '%' in templates and ',' in replacements; the other rows
// show shared behaviour.
TEST(ParseCallerID, NarrowCharacterSet)
{
    const Case cases[] = {
        {"W123", nullptr, nullptr, "123", -30, nullptr, 0}, {"=XX", nullptr, nullptr, "12", -30, nullptr, 0},
        {"XX%", nullptr, nullptr, "12", -30, nullptr, 2},   {"XXX", nullptr, ",X", "123", -21, nullptr, 0},
        {"XXX", nullptr, "8-X", "123", 2, "83", 1},         {"-XXX", nullptr, "7", "495", 4, "7495", 3},
        {"8XXX", nullptr, nullptr, "8123", 4, "8123", 3},   {"X?", nullptr, nullptr, "1", -1, nullptr, 1},
    };
    for (const Case &c : cases)
        check(parseCallerID, c);
}

TEST(TemplateDigits, ClassesDiffer)
{
    ITemplateDigits number;
    ICallerIDTemplateDigits caller;
    // W, 'p' and '%' are accepted only by the number template class.
    EXPECT_TRUE(number.iscorrecttemplatedigit('W'));
    EXPECT_FALSE(caller.iscorrecttemplatedigit('W'));
    EXPECT_TRUE(number.isdialprefixdigit('p'));
    EXPECT_FALSE(caller.isdialprefixdigit('p'));
    EXPECT_TRUE(number.istooldigit('%'));
    EXPECT_FALSE(caller.istooldigit('%'));
    EXPECT_TRUE(number.istooldigit('\0'));
    EXPECT_TRUE(number.isanydigit('?'));
    EXPECT_TRUE(number.isextdtmfdigit('d'));
    EXPECT_FALSE(number.isextdtmfdigit('5'));
    EXPECT_FALSE(number.iscorrectreplacedigit('R'));
    EXPECT_TRUE(number.iscorrectreplacedigit(','));
    EXPECT_FALSE(caller.iscorrectreplacedigit('?'));
    // An empty rest gives 'X', while a rest starting with '%' gives '%'.
    EXPECT_EQ(number.getendcondition(""), 'X');
    EXPECT_EQ(number.getendcondition("%1"), '%');
}

TEST(Variant, KindsAndValues)
{
    tagVariant u16{VAR_UWORD, {}};
    u16.value.u16 = 300;
    tagVariant text{VAR_STRING, {}};
    text.value.str = "42";
    tagVariant negative{VAR_SBYTE, {}};
    negative.value.s8 = -1;
    tagVariant big{VAR_UDWORD, {}};
    big.value.u32 = 65537;
    tagVariant real{VAR_DOUBLE, {}};
    real.value.f64 = 300.0;
    tagVariant null_text{VAR_STRING, {}};

    // The arguments after the variant are the maximum and the minimum: 300 lies within 1 to 1000
    // but above 299, and a string never passes.
    EXPECT_TRUE(param_validator::http_check_uword(&u16, 1000, 1));
    EXPECT_FALSE(param_validator::http_check_uword(&u16, 299, 1));
    EXPECT_FALSE(param_validator::http_check_uword(&text, 1000, 1));
    EXPECT_FALSE(param_validator::http_check_uword(&big, 1000, 1));  // no truncation to 1
    EXPECT_TRUE(param_validator::http_check_sbyte(&negative, 0, -5));
    // A signed byte of -1 is refused by the unsigned-byte check.
    EXPECT_FALSE(param_validator::http_check_ubyte(&negative, 255, 0));
    EXPECT_TRUE(param_validator::http_check_string(&text, "d"));
    EXPECT_FALSE(param_validator::http_check_string(&text, "a"));
    EXPECT_FALSE(param_validator::http_check_string(&null_text, "z"));
    EXPECT_FALSE(param_validator::http_check_string(&u16, "z"));

    // Third argument 1 reads the byte as signed (-1) and 0 as unsigned (255). Strings are parsed,
    // and a double or a null string gives the default.
    EXPECT_EQ(VAR_GET_INT(&text, -7, 0), 42);
    EXPECT_EQ(VAR_GET_INT(&negative, 0, 1), -1);
    EXPECT_EQ(VAR_GET_INT(&negative, 0, 0), 255);
    EXPECT_EQ(VAR_GET_INT(&real, -7, 1), -7);
    EXPECT_EQ(VAR_GET_INT(&null_text, -7, 1), -7);
    EXPECT_TRUE(VAR_IS_INT(&u16));
    EXPECT_FALSE(VAR_IS_INT(&real));
    EXPECT_TRUE(VAR_IS_STRING(&text));
    // A string kind with a null pointer does not count as a string.
    EXPECT_FALSE(VAR_IS_STRING(&null_text));
    tagVariant array{VAR_ARRAY2, {}};
    // An array kind counts as an array only once its pointer is set.
    EXPECT_FALSE(VAR_IS_ARRAY(&array));
    array.value.ptr = &u16;
    EXPECT_TRUE(VAR_IS_ARRAY(&array));
    EXPECT_FALSE(VAR_IS_PTR(&array));

    // Values are compared across kinds, so 300 as a word equals 300.0 as a double; a null second
    // operand is never equal.
    EXPECT_TRUE(VAR_IS_EQUAL(&u16, &real));
    EXPECT_FALSE(VAR_IS_EQUAL(&u16, &big));
    tagVariant same_text{VAR_STRING, {}};
    same_text.value.str = "42";
    EXPECT_TRUE(VAR_IS_EQUAL(&text, &same_text));
    EXPECT_FALSE(VAR_IS_EQUAL(&text, &u16));
    EXPECT_FALSE(VAR_IS_EQUAL(&text, nullptr));
    EXPECT_TRUE(VAR_IS_EQUAL(&text, &text));
}

}  // namespace

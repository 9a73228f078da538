/*
 * Exercises the qscrt INI reader and its value helpers with gtest. A Parser ties an ini_context to
 * its own line buffer and to record, which turns each reported value into a "section|key|value"
 * string in a Report, so a test compares the whole sequence at once. Setting Report::stopAt makes
 * the callback return 99, which shows that parsing stops and passes that result back. The IniFile
 * fixture creates a temp file for each test for st_load_ini_file and removes it afterwards. The
 * remaining tests pin the number, boolean, port, address, name-table, list, pair and
 * param_validator helpers by their return values.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "qscrt/qscrt.h"

namespace {

// What the parser reported, one "section|key|value" per entry.
struct Report {
    // Entries in callback order; a value outside any section shows nothing before its first '|'.
    std::vector<std::string> entries;
    // The default -1 never equals an index, so unless a test sets it every callback returns 0.
    int stopAt = -1;  // entry index whose callback returns 99
};

// Has the on_value shape; user is the Report that Parser stores in ctx.user_value. It returns 99
// when the entry just pushed has index stopAt (stopAt 1 makes the second value return 99) and 0
// otherwise.
int record(void *user, const char *section, const char *key, const char *value)
{
    auto *report = static_cast<Report *>(user);
    report->entries.push_back(std::string(section) + "|" + key + "|" + value);
    return int(report->entries.size()) - 1 == report->stopAt ? 99 : 0;
}

// ctx holds raw pointers into this object's own buffer and report, so a copy of a Parser would
// still point at the original's.
struct Parser {
    std::vector<char> buffer;
    Report report;
    // Value-initialised, so every context field not set in the constructor is zero.
    ini_context ctx{};

    // bufferSize becomes both the vector size and line_buf_size; a comment character of 0 turns
    // comments off (see CommentCharZeroKeepsHashKeys).
    explicit Parser(uint32_t bufferSize = 256, char comment = '#') : buffer(bufferSize)
    {
        ctx.line_buf = buffer.data();
        ctx.line_buf_size = bufferSize;
        ctx.user_value = &report;
        ctx.comment_char = comment;
        ctx.on_value = record;
    }
};

// One input text and the exact entries the parser must report for it, in order.
struct LineCase {
    const char *text;
    std::vector<std::string> expected;
};

TEST(IniLineGrammar, ReportsWhatEachLineMeans)
{
    // A key ends at its first blank ("my key" gives key "my"). Extra '=' and blanks before a value
    // are skipped and trailing blanks are cut. A comment character counts only as the first
    // non-blank of a line, so " # note" after a value stays in it. A line with no key or no '='
    // reports nothing. A section name keeps the blanks inside its brackets (" Net "). CR before LF
    // and empty lines are dropped.
    const LineCase cases[] = {
        {"  [ Net ]  trailing\nip=1.2.3.4", {" Net |ip|1.2.3.4"}},
        {"key=", {"|key|"}},
        {"=value\nvalue", {}},
        {"my key = a b  ", {"|my|a b"}},
        {"# x=1\nx=1 # note", {"|x|1 # note"}},
        {"  # x=1", {}},
        {"a==b\na= =b\na=b=c", {"|a|b", "|a|b", "|a|b=c"}},
        {"k=\"quoted value\"", {"|k|\"quoted value\""}},
        {"[open\nk=v", {"|k|v"}},            // header without ']' is ignored
        {"[s]\n[t\nk=v", {"s|k|v"}},         // ... and keeps the section
        {"[a b]x=1\nk=v", {"a b|k|v"}},      // text after ']' ignored
        {"k=v1\nk=v2", {"|k|v1", "|k|v2"}},  // repeats reported in order
        {"\tk\t=\tv\tw\t", {"|k|v\tw"}},
        {"k=[x]", {"|k|x]"}},   // '[' cannot start a value
        {"x[y=1", {"|x[y|1"}},  // '[' after a key character is text
        {"]k=v", {"|k|v"}},     // stray ']' cannot start a key
        {"k=v\r\n\r\n[S]\r\nk2=v2\r\n", {"|k|v", "S|k2|v2"}},
    };
    // A fresh Parser per case, so the section and the entries of one text never carry into the
    // next.
    for (const LineCase &c : cases) {
        Parser p;
        // The case text is streamed into the failure message so a failing row can be identified.
        EXPECT_EQ(st_parse_ini_file(c.text, &p.ctx), 0) << c.text;
        EXPECT_EQ(p.report.entries, c.expected) << c.text;
    }
}

TEST(IniLineGrammar, CommentCharZeroKeepsHashKeys)
{
    // With comment character 0 no character starts a comment, so "#k" is an ordinary key.
    Parser p(256, 0);
    EXPECT_EQ(st_parse_ini_file("#k=v", &p.ctx), 0);
    EXPECT_EQ(p.report.entries, std::vector<std::string>{"|#k|v"});
}

TEST(IniLineGrammar, SectionNameIsCutToTheBuffer)
{
    // The 302-character line fits the 512-byte line buffer, so the cut to 255 characters comes
    // from the section buffer and not from line splitting.
    std::string line = "[" + std::string(300, 'S') + "]";
    char section[INI_SECTION_BUF_SIZE];
    Parser p(512);
    EXPECT_EQ(st_parse_ini_string(section, sizeof section, line.data(), &p.ctx), 0);
    EXPECT_EQ(std::string(section), std::string(255, 'S'));
}

TEST(IniParse, CallbackResultStopsAndIsReturned)
{
    Parser p;
    p.report.stopAt = 1;
    // stopAt 1 makes the callback for "b=2" return 99, so "c=3" is never reported and exactly 2
    // entries remain.
    EXPECT_EQ(st_parse_ini_file("a=1\nb=2\nc=3", &p.ctx), 99);
    EXPECT_EQ(p.report.entries.size(), 2u);
}

TEST(IniParse, NullCallbackParsesSilently)
{
    Parser p;
    // With no callback the parser still walks every header and value and returns 0.
    p.ctx.on_value = nullptr;
    EXPECT_EQ(st_parse_ini_file("a=1\n[s]\nb=2", &p.ctx), 0);
}

TEST(IniParse, LongLinesArePartsOfTheirOwnAndNothingIsLost)
{
    // Buffer of 8: at most 7 characters per piece.
    Parser p(8);
    // "abc=1234567890" is 14 characters, so the first 7-character piece is "abc=123".
    EXPECT_EQ(st_parse_ini_file("abc=1234567890\nk=v", &p.ctx), 0);
    EXPECT_EQ(p.report.entries, (std::vector<std::string>{"|abc|123", "|k|v"}));
    // The piece "4567890" has no '=' and reports nothing; the next line is intact.
}

TEST(IniParse, ArgumentFaults)
{
    Parser p;
    // A null text or a null context is refused with -1 before anything is parsed.
    EXPECT_EQ(st_parse_ini_file(nullptr, &p.ctx), -1);
    EXPECT_EQ(st_parse_ini_file("a=1", nullptr), -1);
    p.ctx.line_buf_size = 0;
    EXPECT_EQ(st_parse_ini_file("a=1", &p.ctx), -1);
    // st_load_ini_file answers -2 for an unusable buffer even though the path is also missing,
    // while a usable context with a missing file gives -1 (see MissingFileAndStop), so the buffer
    // fault wins.
    EXPECT_EQ(st_load_ini_file("/nonexistent", &p.ctx), -2);
    // A one-byte buffer holds no character: refused rather than looping forever.
    p.ctx.line_buf_size = 1;
    EXPECT_EQ(st_parse_ini_file("a=1", &p.ctx), -1);
    EXPECT_EQ(st_load_ini_file("/nonexistent", &p.ctx), -2);
    p.ctx.line_buf_size = 256;
    // A null buffer with a nonzero size is likewise refused by the loader with -2.
    p.ctx.line_buf = nullptr;
    EXPECT_EQ(st_load_ini_file("/nonexistent", &p.ctx), -2);
}

// Gives each test its own temp file; write replaces the file's content before the file is parsed.
class IniFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkstemp replaces the XXXXXX in place, so the template must be a writable array and not a
        // literal.
        char name[] = "/tmp/qscrt_ini_XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        // Only the name is needed; the descriptor is closed at once and write reopens the file.
        close(fd);
        path_ = name;
    }
    void TearDown() override { remove(path_.c_str()); }
    void write(const std::string &text)
    {
        // Binary mode keeps "\r\n" exactly as written, so the parser sees the carriage returns.
        FILE *f = fopen(path_.c_str(), "wb");
        // An ASSERT inside a void helper only returns from write; the calling test goes on.
        ASSERT_TRUE(f);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    std::string path_;
};

TEST_F(IniFile, ReadsSectionsAndLongLinesInPieces)
{
    write("[general]\nuser = admin\r\n# comment=x\nlong=0123456789ABCDEF\n[dev]\nip=10.0.0.1");
    // 15 characters per piece: "long=0123456789ABCDEF" splits into "long=0123456789", which
    // reports 0123456789, and "ABCDEF", which has no '=' and is dropped. The CR after "admin" and
    // the comment line report nothing.
    Parser p(16);
    EXPECT_EQ(st_load_ini_file(path_.c_str(), &p.ctx), 0);
    EXPECT_EQ(p.report.entries,
              (std::vector<std::string>{"general|user|admin", "general|long|0123456789", "dev|ip|10.0.0.1"}));
}

TEST_F(IniFile, MissingFileAndStop)
{
    Parser p;
    // The ".missing" name is never created, and with a usable context this gives -1.
    EXPECT_EQ(st_load_ini_file((path_ + ".missing").c_str(), &p.ctx), -1);
    write("a=1\nb=2\n");
    // stopAt 0 makes the very first value return 99, which the loader passes back after one entry.
    p.report.stopAt = 0;
    EXPECT_EQ(st_load_ini_file(path_.c_str(), &p.ctx), 99);
    EXPECT_EQ(p.report.entries.size(), 1u);
}

TEST(IniGetters, Numbers)
{
    EXPECT_EQ(ini_get_int_value("42", 7), 42u);
    // Leading blanks are skipped and reading stops at the first non-digit, so "  42abc" gives 42.
    EXPECT_EQ(ini_get_int_value("  42abc", 7), 42u);
    EXPECT_EQ(ini_get_int_value("+5", 7), 5u);
    // A negative number comes back as its 32-bit two's-complement value.
    EXPECT_EQ(ini_get_int_value("-1", 7), 0xFFFFFFFFu);
    // Text with no digits, empty text and a null pointer all give the default 7.
    EXPECT_EQ(ini_get_int_value("x", 7), 7u);
    EXPECT_EQ(ini_get_int_value("", 7), 7u);
    EXPECT_EQ(ini_get_int_value(nullptr, 7), 7u);
}

TEST(IniGetters, Booleans)
{
    struct {
        const char *text;
        int def;
        int expected;
    } cases[] = {
        {"ON", 0, 1},    {"Yes", 0, 1},   {"true", 0, 1}, {"OFF", 1, 0}, {"no", 1, 0},
        {"FALSE", 1, 0}, {"maybe", 7, 1}, {"", 0, 0},     {"2", 0, 1},   {"0", 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ini_get_bool_value(c.text, c.def), c.expected) << c.text;
}

TEST(IniGetters, Ports)
{
    // Ports come back in network byte order, hence htons on both sides.
    EXPECT_EQ(ini_get_net_port("8080", 5060), htons(8080));
    // Zero, non-numeric, too large and empty text all fall back to the default 5060.
    for (const char *text : {"0", "x", "65536", ""})
        EXPECT_EQ(ini_get_net_port(text, 5060), htons(5060)) << text;
    EXPECT_EQ(ini_get_net_port("65537", 5060), htons(1));
}

TEST(IniGetters, Addresses)
{
    EXPECT_EQ(ini_get_net_addr("", "10.0.0.1"), inet_addr("10.0.0.1"));
    EXPECT_EQ(ini_get_net_addr("0.0.0.0", "10.0.0.1"), inet_addr("10.0.0.1"));
    // Unparsable text gives 0xFFFFFFFF, which is INADDR_NONE.
    EXPECT_EQ(ini_get_net_addr("bad", "10.0.0.1"), 0xFFFFFFFFu);
    // With empty text and a null default the result is 0.
    EXPECT_EQ(ini_get_net_addr("", nullptr), 0u);
    EXPECT_EQ(ini_get_net_addr("192.168.1.5", "10.0.0.1"), inet_addr("192.168.1.5"));

    uint16_t port = 0;
    // "addr:port" is split; the port goes through the pointer in network order.
    EXPECT_EQ(ini_get_whole_net_addr("192.168.1.5:8080", nullptr, &port, 80), inet_addr("192.168.1.5"));
    EXPECT_EQ(port, htons(8080));
    // Blanks around the address are accepted; with no ":port" the default port 80 is written.
    EXPECT_EQ(ini_get_whole_net_addr(" 192.168.1.5 ", nullptr, &port, 80), inet_addr("192.168.1.5"));
    EXPECT_EQ(port, htons(80));
    EXPECT_EQ(ini_get_whole_net_addr("", "10.0.0.1", &port, 81), inet_addr("10.0.0.1"));
    EXPECT_EQ(port, htons(81));
    // A null text uses the default address, and a null port pointer is allowed.
    EXPECT_EQ(ini_get_whole_net_addr(nullptr, "10.0.0.2", nullptr, 81), inet_addr("10.0.0.2"));
    // An explicit port 0 is treated like a missing one and gets the default 82.
    EXPECT_EQ(ini_get_whole_net_addr("1.2.3.4:0", nullptr, &port, 82), inet_addr("1.2.3.4"));
    EXPECT_EQ(port, htons(82));
}

TEST(IniGetters, NameTables)
{
    // Names match whole and ignore case ("h323", "isp"), so "G729" misses where "729" hits, and
    // unknown names give the default.
    EXPECT_EQ(ini_get_codec_value("G729", 99), 99u);
    EXPECT_EQ(ini_get_codec_value("729", 99), 6u);
    EXPECT_EQ(ini_get_codec_value("GSM0610", 99), 1u);
    EXPECT_EQ(ini_get_codec_value("723A", 99), 8u);
    EXPECT_EQ(ini_get_codec_value("", 99), 99u);  // empty rows never match
    EXPECT_EQ(ini_get_protocol_value("SIP", 9), 1u);
    EXPECT_EQ(ini_get_protocol_value("h323", 9), 2u);
    EXPECT_EQ(ini_get_protocol_value("isp", 9), 0u);
    EXPECT_EQ(ini_get_protocol_value("mgcp", 9), 9u);
}

// Walks a list by feeding the pointer returned by ini_get_value_from_list (the rest after the
// item, or null at the end) back into it, copying each item out. When size is 0 a null item buffer
// is passed.
std::vector<std::string> items(const char *list, const char *delims = nullptr, unsigned size = 64)
{
    std::vector<std::string> out;
    // At least one byte, so item.data() is valid and reads as "" even when size is 0.
    std::vector<char> item(size ? size : 1);
    while ((list = ini_get_value_from_list(list, size ? item.data() : nullptr, size, delims)))
        out.push_back(item.data());
    return out;
}

TEST(IniLists, ItemsAndEmptyItems)
{
    // Without explicit delimiters both commas and blanks split. Two commas in a row give an empty
    // item, but blank runs do not.
    EXPECT_EQ(items("a,,b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(items("a b\tc"), (std::vector<std::string>{"a", "b", "c"}));
    // With explicit delimiters, blanks around each item are still trimmed.
    EXPECT_EQ(items(" a ; b ", ";"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(items("x|y ", "|"), (std::vector<std::string>{"x", "y"}));
    // A 4-byte buffer keeps "abc"; the rest of the too-long item is dropped, not returned as
    // another item.
    EXPECT_EQ(items("abcdef", nullptr, 4), (std::vector<std::string>{"abc"}));
    EXPECT_TRUE(items("").empty());
    EXPECT_TRUE(items(nullptr).empty());
    char cleared[4] = "old";
    // An empty list returns null but still clears the output buffer.
    EXPECT_EQ(ini_get_value_from_list("", cleared, sizeof cleared, nullptr), nullptr);
    EXPECT_STREQ(cleared, "");
}

TEST(IniLists, StringListAndNumbers)
{
    char a[8], b[8], c[8];
    char *dst[] = {a, b, c};
    // Returns the number of slots filled (2 here) and sets unused slots such as c to "".
    EXPECT_EQ(ini_get_string_list("one,two", dst, 3, sizeof a, nullptr), 2);
    EXPECT_STREQ(a, "one");
    EXPECT_STREQ(b, "two");
    EXPECT_STREQ(c, "");
    // Only 3 slots exist, so "4" is dropped and the count stays 3.
    EXPECT_EQ(ini_get_string_list("1,2,3,4", dst, 3, sizeof a, ","), 3);
    EXPECT_STREQ(c, "3");

    uint32_t value = 77;
    // Non-numeric items "x" and " y" are skipped; the first number found is stored and the rest
    // after it is returned.
    const char *rest = ini_get_int_from_list("x, y, 12, 13", &value, nullptr);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(value, 12u);
    rest = ini_get_int_from_list(rest, &value, nullptr);
    EXPECT_EQ(value, 13u);
    value = 77;
    // When no number is left the result is null and value keeps 77.
    EXPECT_EQ(ini_get_int_from_list(rest, &value, nullptr), nullptr);
    EXPECT_EQ(ini_get_int_from_list("a,b", &value, nullptr), nullptr);
    EXPECT_EQ(value, 77u);
}

// key and value arrive as pointer and length, not NUL-terminated. Returning 1 after the third pair
// makes ini_get_pairs stop.
int collectPair(void *user, const char *key, int key_len, const char *value, int value_len)
{
    auto *pairs = static_cast<std::vector<std::string> *>(user);
    pairs->push_back(std::string(key, size_t(key_len)) + "|" + std::string(value, size_t(value_len)));
    return pairs->size() == 3 ? 1 : 0;
}

TEST(IniPairs, KeysValuesAndStop)
{
    std::vector<std::string> pairs;
    // The result 3 is the number of pairs reported before the stop, so "d=4" is never seen. Blanks
    // before '=' stay in the key, blanks before the value are skipped and trailing ones kept, and
    // "novalue=" and blank lines report nothing.
    EXPECT_EQ(ini_get_pairs("a=1\n  b =  two words \nnovalue=\n=x\n\r\nc=3\nd=4\n", collectPair, &pairs), 3);
    // "=x": a leading '=' is skipped, so "x" is a key without a value.
    EXPECT_EQ(pairs, (std::vector<std::string>{"a|1", "b |two words ", "c|3"}));
    // With a null callback every pair is counted (2 here, CRLF endings included); a null text
    // gives 0.
    EXPECT_EQ(ini_get_pairs("a=1\r\nb=2\r\n", nullptr, nullptr), 2);
    EXPECT_EQ(ini_get_pairs(nullptr, nullptr, nullptr), 0);
}

TEST(ParamValidator, Numbers)
{
    // Trailing junk fails, so "12x" gives the default 5; base 16 reads "0x10" as 16; "101" above
    // the maximum 100 gives 5.
    EXPECT_EQ(param_validator::ini_get_udword32("12x", 5, 100, 0, 10), 5u);
    EXPECT_EQ(param_validator::ini_get_udword32("0x10", 5, 100, 0, 16), 16u);
    EXPECT_EQ(param_validator::ini_get_udword32("12", 5, 100, 0, 10), 12u);
    EXPECT_EQ(param_validator::ini_get_udword32("101", 5, 100, 0, 10), 5u);
    // Empty text reads as 0. The fourth argument acts as the lower bound: 0 accepts it and 1
    // rejects it in favour of the default 5.
    EXPECT_EQ(param_validator::ini_get_udword32("", 5, 100, 0, 10), 0u);
    EXPECT_EQ(param_validator::ini_get_udword32("", 5, 100, 1, 10), 5u);
    // A negative text is refused even when its wrapped value would lie under the maximum.
    EXPECT_EQ(param_validator::ini_get_udword32("-1", 5, 0xFFFFFFFFu, 0, 10), 5u);
    EXPECT_EQ(param_validator::ini_get_sdword32("-7", 5, 10, -10), -7);
    EXPECT_EQ(param_validator::ini_get_sdword32("-11", 5, 10, -10), 5);
    // The signed form takes maximum then minimum; "-11" lies below -10, and the trailing blank in
    // "3 " fails.
    EXPECT_EQ(param_validator::ini_get_sdword32("3 ", 5, 10, -10), 5);
}

TEST(ParamValidator, StringsOptionsIndexes)
{
    struct {
        const char *text;
        const char *cls;
        bool passes;
    } cases[] = {
        {"abcXYZ", "a", true}, {"ab1", "a", false},       {"123*#", "d", true},  {"12a", "d", false},
        {"ab12", "n", true},   {"ab-1", "n", false},      {"09afAF", "x", true}, {"0g", "x", false},
        {"", "a", true},       {"any thing!", "z", true},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(param_validator::ini_get_string(c.text, "DEF", c.cls), c.passes ? c.text : "DEF")
            << c.text << " " << c.cls;

    const char *names[] = {"low", "Medium", "high"};
    // The match ignores case and gives the name's index; a name not in the table gives the -1
    // default.
    EXPECT_EQ(param_validator::ini_get_option("MEDIUM", names, 3, -1), 1);
    EXPECT_EQ(param_validator::ini_get_option("max", names, 3, -1), -1);

    // Needs the exact-case prefix, then '-', then digits; anything else gives -1.
    EXPECT_EQ(param_validator::parce_index("line-0", "line"), 0);
    EXPECT_EQ(param_validator::parce_index("line-7", "line"), 7);
    EXPECT_EQ(param_validator::parce_index("line-abc", "line"), -1);
    EXPECT_EQ(param_validator::parce_index("Line-3", "line"), -1);
    EXPECT_EQ(param_validator::parce_index("line7", "line"), -1);
}

}  // namespace

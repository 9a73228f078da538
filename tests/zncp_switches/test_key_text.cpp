#include <gtest/gtest.h>

#include <cstring>

#include "zncp_switches/key_text.h"

namespace {

using zncph::decodeKeyText;

struct KeyCase {
    const char *text;
    int result;
    uint8_t key[16];  // 0xAA marks bytes that were not written
};

// Four characters make three bytes, the first character least significant.
const KeyCase kCases[] = {
    {"0000000000000000000000", 16, {0}},
    {"1000000000000000000000", 16, {1}},
    {"0100000000000000000000", 16, {0x40}},
    {"0010000000000000000000", 16, {0, 0x10}},
    {"0001000000000000000000", 16, {0, 0, 0x04}},
    // z = 61: 61 + 61*64 + 61*4096 + 61*262144 = 0xF7DF7D
    {"zzzz000000000000000000", 16, {0x7D, 0xDF, 0xF7}},
    // '[' stands for 'O' (24), ']' for 'l' (47)
    {"[]00000000000000000000", 16, {24 | ((47 << 6) & 0xFF), (47 >> 2)}},
    // The 22nd character contributes its two low bits to the 16th byte.
    {"0000000000000000000003", 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
    // Characters past the 22nd are not checked.
    {"0000000000000000000003!", 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
    // A bad character stops decoding at its group: the first two groups stay written.
    {"100020003-00000000000000",
     0,
     {1, 0, 0, 2, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    // A short text ends in the group holding its NUL.
    {"12345",
     0,
     {0x81, 0x30, 0x10, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    {"", 0, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
};

TEST(KeyText, DecodesGroupsOfFourCharactersIntoSixteenBytes)
{
    for (const KeyCase &c : kCases) {
        char text[zncph::kKeyTextBytes] = {};
        std::strncpy(text, c.text, sizeof text);
        uint8_t key[16];
        std::memset(key, 0xAA, sizeof key);
        EXPECT_EQ(decodeKeyText(text, key), c.result) << c.text;
        for (unsigned i = 0; i < 16; ++i)
            EXPECT_EQ(key[i], c.key[i]) << c.text << " byte " << i;
    }
}

}  // namespace

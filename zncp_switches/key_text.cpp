/*
 * Turns a printed device key into 16 bytes. Each character maps to a value 0..61 (digits, upper
 * case, lower case, plus two look-alike substitutes). Each group of four characters packs 24 bits,
 * least significant first, and each group yields up to three key bytes.
 */
#include "zncp_switches/key_text.h"

namespace zncph {

namespace {

constexpr unsigned kGroupChars = 4;
constexpr unsigned kGroupBytes = 3;
constexpr unsigned kMaxGroups = 6;
constexpr unsigned kBitsPerChar = 6;
constexpr int kNotInAlphabet = -1;

int characterValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 36;
    // Look-alikes typed for letters that are easy to misread on a label.
    if (c == '[')
        return characterValue('O');
    if (c == ']')
        return characterValue('l');
    return kNotInAlphabet;
}

}  // namespace

int decodeKeyText(const char (&text)[kKeyTextBytes], uint8_t (&key)[kKeyBytes])
{
    for (unsigned group = 0; group < kMaxGroups; ++group) {
        const unsigned firstByte = group * kGroupBytes;
        const char *chars = text + group * kGroupChars;
        // Example: "A100" gives 10 | 1 << 6 = 74, so the group writes 74, 0, 0.
        uint32_t value = 0;
        for (unsigned j = 0; j < kGroupChars; ++j) {
            const int v = characterValue(chars[j]);
            // Characters whose bits land beyond the 16th byte are not checked.
            const bool checked = j == 0 || firstByte + j < kKeyBytes;
            // A bad checked character returns before this group is written, leaving the bytes of
            // earlier groups in key.
            if (v == kNotInAlphabet && checked)
                return 0;
            if (v != kNotInAlphabet)
                value |= uint32_t(v) << (j * kBitsPerChar);
        }
        for (unsigned b = 0; b < kGroupBytes && firstByte + b < kKeyBytes; ++b)
            key[firstByte + b] = uint8_t(value >> (8 * b));
    }
    return kKeyBytes;
}

}  // namespace zncph

/*
 * Converts between keypad characters, DTMF codes, pulse counts and RFC 2833 event numbers, and
 * between two codec numberings, for C callers. The character and code conversions return 0xFF for
 * input they cannot map; the codec conversions mask to five bits and pass unknown values through.
 */
#include "qscrt/a9_tools.h"

#include <string.h>

namespace {

constexpr uint8_t kInvalid = 0xFF;
// A DTMF code is the index in this keypad layout: '1' is 0, 'A' is 3, '*' is 12.
constexpr char kKeypad[] = "123A456B789C*0#D";
constexpr char kRfc2833[] = "0123456789*#ABCD";
constexpr uint8_t kFlashCode = 16;
constexpr char kFlashChar = '!';
constexpr uint8_t kLastTableEntry = 17;
constexpr uint8_t kCodecMask = 0x1F;

constexpr uint8_t kRfc2833ToDtmf[] = {13, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 14, 3, 7, 11, 15, 16, 0};
constexpr uint8_t kDtmfToRfc2833[] = {1, 2, 3, 12, 4, 5, 6, 13, 7, 8, 9, 14, 10, 0, 11, 15, 16, 0};

uint8_t upper(uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c;
}

uint8_t index_in(const char *table, uint8_t character)
{
    // strchr would match the terminator for 0 and give index 16, so zero is refused first.
    if (character == 0)
        return kInvalid;
    const char *at = strchr(table, upper(character));
    return at ? uint8_t(at - table) : kInvalid;
}

}  // namespace

extern "C" {

uint8_t a9_DtmfToAscii(uint8_t code)
{
    return code < 16 ? uint8_t(kKeypad[code]) : kInvalid;
}

uint8_t a9_AsciiToDtmf(uint8_t character)
{
    return index_in(kKeypad, character);
}

uint8_t a9_PulseToAscii(uint8_t pulses)
{
    // Ten pulses stand for '0'; zero pulses, or more than ten, have no digit.
    if (pulses >= 1 && pulses <= 9)
        return uint8_t('0' + pulses);
    return pulses == 10 ? uint8_t('0') : kInvalid;
}

uint8_t a9_AsciiToPulse(uint8_t character)
{
    if (character >= '1' && character <= '9')
        return uint8_t(character - '0');
    return character == '0' ? 10 : kInvalid;
}

uint8_t a9_RFC2833ToDtmf(uint8_t event)
{
    return event <= kLastTableEntry ? kRfc2833ToDtmf[event] : kInvalid;
}

uint8_t a9_DtmfToRFC2833(uint8_t code)
{
    return code <= kLastTableEntry ? kDtmfToRfc2833[code] : kInvalid;
}

uint8_t a9_RFC2833ToAscii(uint8_t event)
{
    if (event == kFlashCode)
        return kFlashChar;
    return event < 16 ? uint8_t(kRfc2833[event]) : kInvalid;
}

uint8_t a9_AsciiToRFC2833(uint8_t character)
{
    return character == kFlashChar ? kFlashCode : index_in(kRfc2833, character);
}

uint8_t a9_codec_A9_2_A14(uint8_t codec)
{
    // Only the low five bits count: 0x29 becomes 9, then 19.
    codec &= kCodecMask;
    switch (codec) {
    case 9:
        return 19;
    case 10:
        return 17;
    case 11:
        return 20;
    default:
        return codec;
    }
}

uint8_t a9_codec_A14_2_A9(uint8_t codec)
{
    codec &= kCodecMask;
    switch (codec) {
    // 17 and 18 both give 10, so 18 does not come back from the other direction.
    case 17:
    case 18:
        return 10;
    case 19:
        return 9;
    case 20:
        return 11;
    default:
        return codec;
    }
}

}  // extern "C"

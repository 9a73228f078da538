/*
 * Checks the a9 signalling-digit converters, the codec-table look-ups, the GSM 06.10 repacking
 * pair and the twav entry points, mostly as tables of inputs and expected outputs. In the
 * converter rows, 0xFF is the answer expected for rejected inputs. The GSM test repacks 65 seeded
 * random bytes into 34 words and back, and requires the original bytes.
 */
#include <random>

#include <gtest/gtest.h>

#include "qscrt/qscrt.h"

namespace {

TEST(SignallingDigits, Conversions)
{
    struct Row {
        // A pointer to one converter per row works because every direction takes and returns a
        // uint8_t.
        uint8_t (*convert)(uint8_t);
        uint8_t in;
        uint8_t out;
    };
    const Row rows[] = {
        {a9_AsciiToDtmf, '*', 12},    {a9_AsciiToDtmf, 'x', 0xFF},   {a9_AsciiToDtmf, '1', 0},
        {a9_AsciiToDtmf, 'd', 15},    {a9_AsciiToDtmf, 0, 0xFF},     {a9_DtmfToAscii, 13, '0'},
        {a9_DtmfToAscii, 14, '#'},    {a9_DtmfToAscii, 16, 0xFF},    {a9_PulseToAscii, 10, '0'},
        {a9_PulseToAscii, 3, '3'},    {a9_PulseToAscii, 0, 0xFF},    {a9_PulseToAscii, 11, 0xFF},
        {a9_AsciiToPulse, '0', 10},   {a9_AsciiToPulse, '#', 0xFF},  {a9_RFC2833ToDtmf, 0, 13},
        {a9_RFC2833ToDtmf, 16, 16},   {a9_RFC2833ToDtmf, 18, 0xFF},  {a9_DtmfToRFC2833, 14, 11},
        {a9_DtmfToRFC2833, 17, 0},    {a9_DtmfToRFC2833, 200, 0xFF}, {a9_RFC2833ToAscii, 16, '!'},
        {a9_RFC2833ToAscii, 10, '*'}, {a9_RFC2833ToAscii, 17, 0xFF}, {a9_AsciiToRFC2833, '!', 16},
        {a9_AsciiToRFC2833, 'b', 13}, {a9_codec_A9_2_A14, 9, 19},    {a9_codec_A9_2_A14, 32 + 10, 17},
        {a9_codec_A9_2_A14, 4, 4},    {a9_codec_A14_2_A9, 18, 10},   {a9_codec_A14_2_A9, 20, 11},
    };
    for (const Row &row : rows)
        EXPECT_EQ(row.convert(row.in), row.out) << int(row.in);
    // The keypad round trip through RFC 2833 and back.
    for (uint8_t code = 0; code <= 16; ++code)
        EXPECT_EQ(a9_RFC2833ToDtmf(a9_DtmfToRFC2833(code)), code);
}

TEST(CodecTable, Columns)
{
    EXPECT_EQ(vc_get_block_size(1), 34u);
    EXPECT_EQ(vc_get_block_size(4), 320u);
    EXPECT_EQ(vc_get_block_size(10), 0u);
    EXPECT_EQ(vc_get_block_period(7), 30u);
    EXPECT_EQ(vc_get_block_samples(6), 80u);
    EXPECT_EQ(vc_get_block_samples(9), 1600u);
    EXPECT_EQ(vc_get_block_payload(5), 0x52u);
    EXPECT_EQ(vc_get_block_payload(100), 0u);
}

TEST(Gsm0610, RepackRoundTripAndLayout)
{
    // The fixed seed gives the same frame on every run.
    std::mt19937 random(7);
    uint8_t wave[65];
    for (uint8_t &b : wave)
        b = uint8_t(random());
    uint16_t own[34];
    EXPECT_EQ(convert_msgsm0610_to_qvgsm0610(wave, own), 0);
    // Groups 1-4 fill word 1 lowest first; group 65 sits alone in word 17.
    EXPECT_EQ(own[0], uint16_t(wave[0] | wave[1] << 8));
    // Byte 32 is split between words: its low nibble goes in own[16] and its high nibble in the
    // low bits of own[17]. Byte 64's high nibble ends up in own[33].
    EXPECT_EQ(own[16], wave[32] & 0x0F);
    EXPECT_EQ(own[17] & 0x0F, wave[32] >> 4);
    EXPECT_EQ(own[33], wave[64] >> 4);
    uint8_t back[65];
    EXPECT_EQ(convert_qvgsm0610_to_msgsm0610(own, back), 0);
    // Unpacking must restore every one of the 65 bytes.
    EXPECT_EQ(memcmp(back, wave, sizeof wave), 0);
}

TEST(Twav, MissingPluginAnswersNoPlugin)
{
    // With no plugin loaded, each entry point answers TWAV_NO_PLUGIN, even with null arguments.
    EXPECT_EQ(twav_open(nullptr, nullptr, nullptr, nullptr), TWAV_NO_PLUGIN);
    EXPECT_EQ(twav_get_compression(nullptr, nullptr, nullptr, nullptr), TWAV_NO_PLUGIN);
    EXPECT_EQ(twav_close(nullptr, nullptr, nullptr, nullptr), TWAV_NO_PLUGIN);
}

}  // namespace

/*
 * Looks up per-codec block figures in one table indexed by the codec number.
 */
#include "qscrt/voice_codec.h"

namespace {

struct codec_row {
    uint32_t size;
    uint32_t period;
    uint32_t samples;
    uint32_t payload;
};

constexpr codec_row kCodecs[] = {
    {0, 0, 0, 0x00},      {34, 20, 160, 0x12}, {160, 20, 160, 0x22}, {160, 20, 160, 0x32},
    {320, 20, 160, 0x42}, {34, 20, 160, 0x52}, {10, 10, 80, 0x62},   {24, 30, 240, 0x72},
    {20, 30, 240, 0x82},  {6, 0, 1600, 0x92},
};
// The row count comes from the table itself, so codec 10 and any larger number fall outside and
// every getter gives 0.
constexpr uint32_t kRows = sizeof kCodecs / sizeof kCodecs[0];

}  // namespace

extern "C" {

uint32_t vc_get_block_size(uint32_t codec)
{
    return codec < kRows ? kCodecs[codec].size : 0;
}
uint32_t vc_get_block_period(uint32_t codec)
{
    return codec < kRows ? kCodecs[codec].period : 0;
}
uint32_t vc_get_block_samples(uint32_t codec)
{
    return codec < kRows ? kCodecs[codec].samples : 0;
}
uint32_t vc_get_block_payload(uint32_t codec)
{
    return codec < kRows ? kCodecs[codec].payload : 0;
}

}  // extern "C"

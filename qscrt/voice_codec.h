#pragma once

// Voice codec numbers (as ini_get_codec_value) and their frame table:
//   0 none, 1 GSM 06.10 own layout, 2 G.711 mu-law, 3 G.711 A-law, 4 16-bit PCM,
//   5 GSM 06.10 WAVE layout, 6 G.729, 7 G.723.1 6.3k, 8 G.723.1 5.3k, 9 (unnamed),
//   10 T.30 fax data (files only).
// The getters return the table's column for codecs 0-9 and 0 for any larger number.

#include <stdint.h>

#include "qscrt/export.h"

enum {
    VC_CODEC_NONE = 0,
    VC_CODEC_GSM0610 = 1,
    VC_CODEC_G711U = 2,
    VC_CODEC_G711A = 3,
    VC_CODEC_PCM16 = 4,
    VC_CODEC_MSGSM0610 = 5,
    VC_CODEC_G729 = 6,
    VC_CODEC_G723_63 = 7,
    VC_CODEC_G723_53 = 8,
    VC_CODEC_UNNAMED9 = 9,
    VC_CODEC_T30 = 10,
};

#ifdef __cplusplus
extern "C" {
#endif

// Bytes per block.
QSCRT_API uint32_t vc_get_block_size(uint32_t codec);
// Milliseconds per block.
QSCRT_API uint32_t vc_get_block_period(uint32_t codec);
QSCRT_API uint32_t vc_get_block_samples(uint32_t codec);
QSCRT_API uint32_t vc_get_block_payload(uint32_t codec);

#ifdef __cplusplus
}
#endif

#pragma once

// Repacking GSM 06.10 frames between the WAVE layout (two 260-bit frames in 65 bytes, a
// stream of 130 four-bit groups, low group of each byte first) and the library's own
// layout (per frame 17 little-endian 16-bit words: words 1-16 carry four groups each,
// lowest bits first; word 17 carries the 65th group in its low bits).

#include <stdint.h>

#include "qscrt/export.h"

enum { GSM_MS_FRAME_BYTES = 65, GSM_QV_FRAME_WORDS = 17 };

#ifdef __cplusplus
extern "C" {
#endif

// 65 bytes in, 34 words out; 0.
QSCRT_API int convert_msgsm0610_to_qvgsm0610(const uint8_t *msgsm, uint16_t *qvgsm);
// 34 words in, 65 bytes out; 0.
QSCRT_API int convert_qvgsm0610_to_msgsm0610(const uint16_t *qvgsm, uint8_t *msgsm);

#ifdef __cplusplus
}
#endif

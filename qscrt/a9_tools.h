#pragma once

// Signalling digit conversions. DTMF codes 0-15 index the keypad "123A456B789C*0#D"
// (code 13 is 0, 14 is #), 16 is the hook flash. RFC 2833 events: 0-9 digits, 10 *,
// 11 #, 12-15 A-D, 16 flash. Invalid input gives 0xFF.

#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus
extern "C" {
#endif

QSCRT_API uint8_t a9_DtmfToAscii(uint8_t code);
QSCRT_API uint8_t a9_AsciiToDtmf(uint8_t character);
// 1-9 <-> '1'-'9', 10 <-> '0'.
QSCRT_API uint8_t a9_PulseToAscii(uint8_t pulses);
QSCRT_API uint8_t a9_AsciiToPulse(uint8_t character);
// 0xFF above 17.
QSCRT_API uint8_t a9_RFC2833ToDtmf(uint8_t event);
QSCRT_API uint8_t a9_DtmfToRFC2833(uint8_t code);
// Event 16 and '!' stand for the flash.
QSCRT_API uint8_t a9_RFC2833ToAscii(uint8_t event);
QSCRT_API uint8_t a9_AsciiToRFC2833(uint8_t character);
// Codec numbering of the two signalling schemes (low 5 bits used).
QSCRT_API uint8_t a9_codec_A9_2_A14(uint8_t codec);
QSCRT_API uint8_t a9_codec_A14_2_A9(uint8_t codec);

#ifdef __cplusplus
}
#endif

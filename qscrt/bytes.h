#pragma once

// Byte order, powers of two and the library's exchange sort.

#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus
extern "C" {
#endif

QSCRT_API uint16_t swap_word(uint16_t value);
QSCRT_API uint32_t swap_dword(uint32_t value);
// Swaps (len_bytes + 1) / 2 words in place; returns that number.
QSCRT_API int swap_word_buf(uint16_t *words, int len_bytes);
// Twice the highest set bit (5 -> 8, 4 -> 8); 0 for 0 and for bit 31 set.
QSCRT_API uint32_t round_to_pow_2(uint32_t value);

// Non-zero when a should come after b.
typedef int (*bubblesort_compare)(uint32_t a, uint32_t b, void *user_value);
// For i < j in order, exchanges elements i and j when compare(e[i], e[j]) is non-zero.
QSCRT_API void bubblesort(uint32_t *elements, unsigned count, bubblesort_compare compare, void *user_value);
QSCRT_API void bubblesortv(uint32_t *elements, unsigned count, bubblesort_compare compare, void *user_value);

#ifdef __cplusplus
}
#endif

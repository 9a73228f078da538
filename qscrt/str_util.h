#pragma once

// ASCII string helpers: case folding touches only A-Z and a-z.

#include <stddef.h>
#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// 0 when equal ignoring case; otherwise non-zero (use it only as zero / non-zero).
QSCRT_API int st_stricmp(const char *a, const char *b);
// 0 when the first n characters are equal ignoring case; otherwise non-zero.
QSCRT_API int st_strnicmp(const char *a, const char *b, size_t n);
// 0 when the first n characters are equal ignoring case and a ends there.
QSCRT_API int st_stricmpn(const char *a, const char *b, size_t n);
// In place; return s.
QSCRT_API char *st_strlower(char *s);
QSCRT_API char *st_strupper(char *s);
QSCRT_API unsigned st_lower_case(unsigned c);
QSCRT_API unsigned st_upper_case(unsigned c);
// 1 for '/' and '\\', else 0.
QSCRT_API int st_is_slash(int c);
// Value of a hex digit, 0 for any other character.
QSCRT_API uint8_t st_hextoa(int c);
// First character that is not white space.
QSCRT_API const char *st_strskip(const char *s);
// 0 when text matches pattern ('*' any run, '?' any one character, case ignored), else 1.
QSCRT_API int st_compare_with_wildcards(const char *pattern, const char *text);
// Common prefix of a and b, stored in *matched: 0 when a is a prefix of b (or equal),
// 1 when b is a proper prefix of a, -1 when they differ.
QSCRT_API int numberCmp(const char *a, const char *b, int *matched);

#ifdef __cplusplus
}
#endif

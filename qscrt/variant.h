#pragma once

// Tagged values: a kind byte followed by the value (packed).
//   1 u8, 2 s8, 3 u16, 4 s16, 5 u32, 6 s32 (the integer kinds), 7/11/12 arrays (pointer),
//   8 float, 9 double, 10 string (pointer to NUL-terminated text), 13 pointer.

#include <stdint.h>

#include "qscrt/export.h"

enum {
    VAR_UBYTE = 1,
    VAR_SBYTE = 2,
    VAR_UWORD = 3,
    VAR_SWORD = 4,
    VAR_UDWORD = 5,
    VAR_SDWORD = 6,
    VAR_ARRAY = 7,
    VAR_FLOAT = 8,
    VAR_DOUBLE = 9,
    VAR_STRING = 10,
    VAR_ARRAY2 = 11,
    VAR_ARRAY3 = 12,
    VAR_PTR = 13,
};

#pragma pack(push, 1)
struct tagVariant {
    uint8_t kind;
    union {
        uint8_t u8;
        int8_t s8;
        uint16_t u16;
        int16_t s16;
        uint32_t u32;
        int32_t s32;
        float f32;
        double f64;
        const char *str;
        void *ptr;
    } value;
};
#pragma pack(pop)

#ifdef __cplusplus
extern "C" {
#endif

// Kinds 1-6.
QSCRT_API int VAR_IS_INT(const tagVariant *v);
// Kind 10 / 13 with a non-null pointer.
QSCRT_API int VAR_IS_STRING(const tagVariant *v);
QSCRT_API int VAR_IS_PTR(const tagVariant *v);
// Kind 7, 11 or 12 with a non-null pointer.
QSCRT_API int VAR_IS_ARRAY(const tagVariant *v);
// The integer (8- and 16-bit kinds widened as signed when is_signed, else unsigned); for a
// string its number read as "%d" (is_signed) or "%u"; def for other kinds or unreadable text.
QSCRT_API int32_t VAR_GET_INT(const tagVariant *v, int32_t def, int is_signed);
// 1 when both are the same record or hold equal values of compatible kinds (integers of any
// width and signedness and floats compare by value, strings by text, pointers by address).
QSCRT_API int VAR_IS_EQUAL(const tagVariant *a, const tagVariant *b);

#ifdef __cplusplus
}
#endif

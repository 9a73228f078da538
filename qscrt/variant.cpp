/*
 * Type tests, integer reading and equality for tagVariant values. Integer kinds compare through
 * their exact 64-bit value, and mixed integer and float pairs through double.
 */
#include "qscrt/variant.h"
#include "qscrt/variant_detail.h"

#include <stdio.h>
#include <string.h>

namespace {

bool is_int_kind(uint8_t kind)
{
    // Relies on kinds 1 to 6 being the integer kinds, in one unbroken run.
    return kind >= VAR_UBYTE && kind <= VAR_SDWORD;
}

bool is_float_kind(uint8_t kind)
{
    return kind == VAR_FLOAT || kind == VAR_DOUBLE;
}

bool is_array_kind(uint8_t kind)
{
    return kind == VAR_ARRAY || kind == VAR_ARRAY2 || kind == VAR_ARRAY3;
}

double float_value(const tagVariant *v)
{
    if (v->kind == VAR_FLOAT)
        return v->value.f32;
    if (v->kind == VAR_DOUBLE)
        return v->value.f64;
    // Callers reach this only with integer or float kinds; any 32-bit integer converts to double
    // exactly.
    return double(qscrt_detail::variant_int_value(v));
}

}  // namespace

extern "C" {

int VAR_IS_INT(const tagVariant *v)
{
    return v && is_int_kind(v->kind);
}

int VAR_IS_STRING(const tagVariant *v)
{
    return v && v->kind == VAR_STRING && v->value.str != nullptr;
}

int VAR_IS_PTR(const tagVariant *v)
{
    return v && v->kind == VAR_PTR && v->value.ptr != nullptr;
}

int VAR_IS_ARRAY(const tagVariant *v)
{
    return v && is_array_kind(v->kind) && v->value.ptr != nullptr;
}

int32_t VAR_GET_INT(const tagVariant *v, int32_t def, int is_signed)
{
    if (!v)
        return def;
    switch (v->kind) {
    case VAR_UBYTE:
        // A u8 of 0xFF gives -1 when is_signed and 255 otherwise; likewise an s8 of -1 gives 255
        // unsigned.
        return is_signed ? int8_t(v->value.u8) : int32_t(v->value.u8);
    case VAR_SBYTE:
        return is_signed ? int32_t(v->value.s8) : int32_t(uint8_t(v->value.s8));
    case VAR_UWORD:
        return is_signed ? int16_t(v->value.u16) : int32_t(v->value.u16);
    case VAR_SWORD:
        return is_signed ? int32_t(v->value.s16) : int32_t(uint16_t(v->value.s16));
    // The 32-bit kinds ignore is_signed: u32 0xFFFFFFFF comes back as -1 either way.
    case VAR_UDWORD:
        return int32_t(v->value.u32);
    case VAR_SDWORD:
        return v->value.s32;
    case VAR_STRING: {
        if (!v->value.str)
            return def;
        if (is_signed) {
            int n;
            // sscanf takes only the leading number: "12abc" gives 12, "abc" gives def.
            return sscanf(v->value.str, "%d", &n) == 1 ? n : def;
        }
        unsigned n;
        return sscanf(v->value.str, "%u", &n) == 1 ? int32_t(n) : def;
    }
    default:
        return def;
    }
}

int VAR_IS_EQUAL(const tagVariant *a, const tagVariant *b)
{
    // A record equals itself, but two null pointers are not equal.
    if (a == b)
        return a != nullptr;
    if (!a || !b)
        return 0;
    if (is_int_kind(a->kind) && is_int_kind(b->kind))
        return qscrt_detail::variant_int_value(a) == qscrt_detail::variant_int_value(b);
    if ((is_int_kind(a->kind) || is_float_kind(a->kind)) && (is_int_kind(b->kind) || is_float_kind(b->kind)))
        return float_value(a) == float_value(b);
    if (a->kind == VAR_STRING && b->kind == VAR_STRING) {
        if (!a->value.str || !b->value.str)
            return a->value.str == b->value.str;
        return strcmp(a->value.str, b->value.str) == 0;
    }
    // Pointers compare only within one kind: arrays of kind 7 and kind 11 at the same address are
    // unequal.
    if ((a->kind == VAR_PTR || is_array_kind(a->kind)) && a->kind == b->kind)
        return a->value.ptr == b->value.ptr;
    return 0;
}

}  // extern "C"

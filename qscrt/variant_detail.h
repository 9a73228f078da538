#pragma once

// Shared by the tagged-value functions and the parameter checks.

#include "qscrt/variant.h"

namespace qscrt_detail {

// The exact value of an integer kind (1-6).
inline int64_t variant_int_value(const tagVariant *v)
{
    switch (v->kind) {
    case VAR_UBYTE:
        return v->value.u8;
    case VAR_SBYTE:
        return v->value.s8;
    case VAR_UWORD:
        return v->value.u16;
    case VAR_SWORD:
        return v->value.s16;
    case VAR_UDWORD:
        return v->value.u32;
    default:
        return v->value.s32;
    }
}

}  // namespace qscrt_detail

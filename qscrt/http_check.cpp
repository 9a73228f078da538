#include "qscrt/param_validator.h"
#include "qscrt/variant_detail.h"

// Value checks of tagged values received from the web interface: the whole value of any
// integer kind must lie in the range (no truncation to the member's width first).

namespace {

bool in_range(const tagVariant *v, int64_t max, int64_t min)
{
    if (!VAR_IS_INT(v))
        return false;
    int64_t value = qscrt_detail::variant_int_value(v);
    return value >= min && value <= max;
}

}  // namespace

bool param_validator::http_check_ubyte(const tagVariant *value, uint8_t max, uint8_t min)
{
    return in_range(value, max, min);
}

bool param_validator::http_check_sbyte(const tagVariant *value, int8_t max, int8_t min)
{
    return in_range(value, max, min);
}

bool param_validator::http_check_uword(const tagVariant *value, uint16_t max, uint16_t min)
{
    return in_range(value, max, min);
}

bool param_validator::http_check_sword(const tagVariant *value, int16_t max, int16_t min)
{
    return in_range(value, max, min);
}

bool param_validator::http_check_udword(const tagVariant *value, uint32_t max, uint32_t min)
{
    return in_range(value, max, min);
}

bool param_validator::http_check_sdword(const tagVariant *value, int32_t max, int32_t min)
{
    return in_range(value, max, min);
}

bool param_validator::http_check_string(const tagVariant *value, const char *char_class)
{
    return VAR_IS_STRING(value) && is_of_class(value->value.str, char_class);
}

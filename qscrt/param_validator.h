#pragma once

// Range- and class-checked conversions of configuration values. The class has no data.

#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus

struct tagVariant;

class QSCRT_API param_validator {
public:
    // strtoul of the whole text in base; the value when min <= value <= max, else def.
    static uint32_t ini_get_udword32(const char *text, uint32_t def, uint32_t max, uint32_t min, int base);
    // strtol base 10 of the whole text; the value when min <= value <= max, else def.
    static int32_t ini_get_sdword32(const char *text, int32_t def, int32_t max, int32_t min);
    // The text when every character is of the class named by char_class[0]:
    // 'a' letters, 'd' digits with '*' and '#', 'n' letters and digits, 'x' hex digits
    // (any other letter passes everything); else def.
    static const char *ini_get_string(const char *text, const char *def, const char *char_class);
    // Index of the first name equal to the text ignoring case, else def.
    static int ini_get_option(const char *text, const char *const *names, int count, int def);
    // "prefix-N" -> N (prefix case-sensitive), else -1.
    static int parce_index(const char *text, const char *prefix);

    // Checks of tagged values for dial-plan and caller-ID programs.
    // True when value is of an integer kind and min <= value <= max.
    static bool http_check_ubyte(const tagVariant *value, uint8_t max, uint8_t min);
    static bool http_check_sbyte(const tagVariant *value, int8_t max, int8_t min);
    static bool http_check_uword(const tagVariant *value, uint16_t max, uint16_t min);
    static bool http_check_sword(const tagVariant *value, int16_t max, int16_t min);
    static bool http_check_udword(const tagVariant *value, uint32_t max, uint32_t min);
    static bool http_check_sdword(const tagVariant *value, int32_t max, int32_t min);
    // True when value is a non-null string whose characters all pass the class (as
    // ini_get_string).
    static bool http_check_string(const tagVariant *value, const char *char_class);

private:
    static bool is_digit(char c);
    static bool is_alpha(char c);
    static bool is_alnum(char c);
    static bool is_xdigit(char c);
    // Whether every character of text passes the class named by char_class[0].
    static bool is_of_class(const char *text, const char *char_class);
};

#endif

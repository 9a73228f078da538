/*
 * Implements the text conversions of param_validator: each returns the converted or original text
 * only when all of it parses and lies within the range or class, and falls back to the caller's
 * default otherwise, null text included. The character tests compare ASCII ranges directly, so the
 * locale does not change them.
 */
#include "qscrt/param_validator.h"

#include <stdlib.h>
#include <string.h>

#include "qscrt/str_util.h"

uint32_t param_validator::ini_get_udword32(const char *text, uint32_t def, uint32_t max, uint32_t min,
                                           int base)
{
    if (!text)
        return def;
    char *end = nullptr;
    const unsigned long value = strtoul(text, &end, base);
    // The end pointer rejects trailing characters such as "12x"; an empty text leaves end at its
    // start, so it converts to 0 and is accepted whenever min is 0.
    if (*end != '\0' || value < min || value > max)
        return def;
    return uint32_t(value);
}

int32_t param_validator::ini_get_sdword32(const char *text, int32_t def, int32_t max, int32_t min)
{
    if (!text)
        return def;
    char *end = nullptr;
    const long value = strtol(text, &end, 10);
    if (*end != '\0' || value < min || value > max)
        return def;
    return int32_t(value);
}

const char *param_validator::ini_get_string(const char *text, const char *def, const char *char_class)
{
    if (!text)
        return def;
    return is_of_class(text, char_class) ? text : def;
}

int param_validator::ini_get_option(const char *text, const char *const *names, int count, int def)
{
    if (!text || !names)
        return def;
    // Null entries in names are skipped, and a count of 0 or less yields def.
    for (int i = 0; i < count; ++i)
        if (names[i] && st_stricmp(text, names[i]) == 0)
            return i;
    return def;
}

int param_validator::parce_index(const char *text, const char *prefix)
{
    if (!text || !prefix)
        return -1;
    const size_t len = strlen(prefix);
    if (strncmp(text, prefix, len) != 0 || text[len] != '-')
        return -1;
    const char *number = text + len + 1;
    // strtol also returns 0 when no number is found, so "0" is matched literally: "line-0" gives 0
    // while "line-x" gives -1; characters after the digits are ignored, so "line-3a" gives 3.
    if (strcmp(number, "0") == 0)
        return 0;
    const int value = int(strtol(number, nullptr, 10));
    return value != 0 ? value : -1;
}

bool param_validator::is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool param_validator::is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool param_validator::is_alnum(char c)
{
    return is_alpha(c) || is_digit(c);
}

bool param_validator::is_xdigit(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool param_validator::is_of_class(const char *text, const char *char_class)
{
    bool (*test)(char) = nullptr;
    switch (char_class ? char_class[0] : '\0') {
    case 'a':
        test = is_alpha;
        break;
    case 'd':
        test = [](char c) { return is_digit(c) || c == '*' || c == '#'; };
        break;
    case 'n':
        test = is_alnum;
        break;
    case 'x':
        test = is_xdigit;
        break;
    default:
        return true;
    }
    // An empty text passes every class.
    for (; *text; ++text)
        if (!test(*text))
            return false;
    return true;
}

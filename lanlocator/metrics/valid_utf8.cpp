/*
 * Validates and repairs UTF-8 through utf8cpp: pure ASCII skips full validation, valid text is
 * copied unchanged, and only invalid text is rebuilt with each bad sequence replaced.
 */
#include "lanlocator/metrics/valid_utf8.h"

#include <utf8cpp/utf8.h>

#include <algorithm>
#include <iterator>

bool isValidUtf8(std::string_view text)
{
    // Plain ASCII, by far the most common, needs no decoding.
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }) ||
           utf8::is_valid(text.begin(), text.end());
}

std::string validUtf8(std::string_view text)
{
    if (isValidUtf8(text))
        return std::string(text);
    std::string repaired;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(repaired));
    return repaired;
}

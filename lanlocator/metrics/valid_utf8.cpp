#include "lanlocator/metrics/valid_utf8.h"

#include <utf8cpp/utf8.h>

#include <iterator>

std::string validUtf8(std::string_view text)
{
    if (utf8::is_valid(text.begin(), text.end()))
        return std::string(text);
    std::string repaired;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(repaired));
    return repaired;
}

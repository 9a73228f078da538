#pragma once
#include <cstdint>
#include <string_view>

namespace resources {

// The user's interface language as a LANGID, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG
// in that order (the first set one decides); "C", "POSIX" or nothing at all count as US
// English. Unknown languages give 0.
uint16_t userInterfaceLanguage();

// "ru_RU.UTF-8" -> 0x0419, "en" -> 0x0409, "xx" -> 0.
uint16_t languageFromLocaleName(std::string_view name);

}  // namespace resources

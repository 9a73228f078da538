/*
 * Maps POSIX locale names to 16-bit language numbers from a fixed table, trying the full "ll_TT"
 * name first and then its "ll" part. userInterfaceLanguage picks the name from the first non-empty
 * locale environment variable.
 */
#include "lanlocator/resources/ui_language.h"

#include <array>
#include <cstdlib>
#include <string>

namespace resources {

namespace {

struct LocaleLanguage {
    std::string_view name;  // "ll" or "ll_TT"
    uint16_t language;
};

// The language's own entry ("ll") is the default for territories not listed.
constexpr std::array kLanguages{
    LocaleLanguage{"en", 0x0409},    LocaleLanguage{"en_US", 0x0409}, LocaleLanguage{"en_GB", 0x0809},
    LocaleLanguage{"en_AU", 0x0C09}, LocaleLanguage{"en_CA", 0x1009}, LocaleLanguage{"ru", 0x0419},
    LocaleLanguage{"ru_MD", 0x0819}, LocaleLanguage{"uk", 0x0422},    LocaleLanguage{"be", 0x0423},
    LocaleLanguage{"kk", 0x043F},    LocaleLanguage{"de", 0x0407},    LocaleLanguage{"de_AT", 0x0C07},
    LocaleLanguage{"de_CH", 0x0807}, LocaleLanguage{"fr", 0x040C},    LocaleLanguage{"fr_BE", 0x080C},
    LocaleLanguage{"fr_CA", 0x0C0C}, LocaleLanguage{"es", 0x0C0A},    LocaleLanguage{"es_MX", 0x080A},
    LocaleLanguage{"it", 0x0410},    LocaleLanguage{"pl", 0x0415},    LocaleLanguage{"cs", 0x0405},
    LocaleLanguage{"fi", 0x040B},    LocaleLanguage{"sv", 0x041D},    LocaleLanguage{"nl", 0x0413},
    LocaleLanguage{"pt", 0x0816},    LocaleLanguage{"pt_BR", 0x0416}, LocaleLanguage{"tr", 0x041F},
    LocaleLanguage{"zh", 0x0804},    LocaleLanguage{"zh_TW", 0x0404}, LocaleLanguage{"zh_HK", 0x0C04},
    LocaleLanguage{"ja", 0x0411},    LocaleLanguage{"ko", 0x0412},
};

uint16_t lookUp(std::string_view name)
{
    for (const LocaleLanguage &entry : kLanguages)
        if (entry.name == name)
            return entry.language;
    // 0 means not found, and no table entry holds 0, so callers can test the result directly.
    return 0;
}

}  // namespace

uint16_t languageFromLocaleName(std::string_view name)
{
    name = name.substr(0, name.find_first_of(".@:"));  // codeset, modifier, LANGUAGE list
    if (name.empty() || name == "C" || name == "POSIX")
        return 0x0409;
    if (uint16_t exact = lookUp(name))
        return exact;
    // Example: "ru_RU.UTF-8" is cut to "ru_RU", which is not listed, so this second lookup of "ru"
    // gives 0x0419; "en_NZ" falls back to "en" the same way.
    return lookUp(name.substr(0, name.find('_')));
}

uint16_t userInterfaceLanguage()
{
    for (const char *variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(variable);
        // The first non-empty variable decides even when its language is unknown: LANGUAGE=xx
        // gives 0 without looking at LANG.
        if (value && *value)
            return languageFromLocaleName(value);
    }
    return languageFromLocaleName("");
}

}  // namespace resources

#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The parts of a request the pages read: query strings and form bodies, cookies and the
// browser's languages. Everything here comes from any client on the network, so each parser
// is bounded and refuses rather than guesses.
namespace web {

struct FormField {
    std::string name;
    std::string value;
};

inline constexpr size_t kMaxFormFields = 32;
inline constexpr size_t kMaxFieldBytes = 1024;

// %XX decoding, '+' as a blank when `plusIsBlank` (forms). Nullopt on a malformed escape, a
// decoded NUL or a result beyond kMaxFieldBytes.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank);

// "a=1&b=2" (query or application/x-www-form-urlencoded body). Nullopt when any field is
// malformed or there are more than kMaxFormFields.
std::optional<std::vector<FormField>> parseFormFields(std::string_view text);
// The first field of that name, or nullopt.
std::optional<std::string> formField(const std::vector<FormField> &fields, std::string_view name);

// The value of the cookie `name` in a Cookie header ("a=1; b=2"), or nullopt.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name);

// The primary language tags of an Accept-Language header, lower case, in order of
// preference (q=0 left out): "ru-RU,ru;q=0.9,en;q=0.8" gives ru, ru, en.
std::vector<std::string> acceptedLanguages(std::string_view header);

}  // namespace web

#pragma once
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace resources {

// One argument of a printf-style text. Formats come from locale bundles, which the program
// does not control, so arguments carry their type: a conversion that does not fit its
// argument is printed from the argument's own type instead of reading the wrong thing.
class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Text };

    template <std::signed_integral T>
    FormatArg(T value) : kind_(Kind::Signed), signed_(value)
    {
    }
    template <std::unsigned_integral T>
    FormatArg(T value) : kind_(Kind::Unsigned), unsigned_(value)
    {
    }
    FormatArg(const char *text) : kind_(Kind::Text), text_(text ? text : "") {}
    FormatArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
    FormatArg(const std::string &text) : kind_(Kind::Text), text_(text) {}

    Kind kind() const { return kind_; }
    int64_t asSigned() const { return signed_; }
    uint64_t asUnsigned() const { return unsigned_; }
    std::string_view text() const { return text_; }

private:
    Kind kind_;
    int64_t signed_ = 0;
    uint64_t unsigned_ = 0;
    std::string_view text_;
};

// printf-style formatting with the conversions d i u x X o c s and %% (flags, width and
// precision as in printf; length modifiers are accepted and ignored; '*' and %n are not
// supported and print nothing). A conversion without an argument prints nothing.
std::string formatText(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace resources

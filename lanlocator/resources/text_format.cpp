/*
 * Formats printf-style text from a format read out of a bundle without ever calling the C
 * library's printf. formatText scans for '%', parseDirective reads one conversion into a
 * Directive, and appendConversion chooses text, character or number output from the argument's own
 * kind. appendNumber builds the sign or radix prefix, the precision zeros and the digits, and pad
 * places that body inside the field width. Arguments are used left to right, one per recognised
 * conversion, and an invalid directive still uses up its argument so that later conversions keep
 * their arguments.
 */
#include "lanlocator/resources/text_format.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace resources {

namespace {

constexpr std::string_view kConversions = "diuxXocs";
constexpr std::string_view kLengthModifiers = "hlLqjzt";
constexpr int kMaxField = 9999;  // width and precision: no bundle text may ask for more

// One conversion as the format gives it. Nothing of it ever reaches the C library's printf.
struct Directive {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    int width = 0;
    // Negative means no precision was given; a bare '.' sets it to 0, as printf does.
    int precision = -1;
    bool valid = true;  // false: '*' or a field beyond kMaxField
    // Stays 0 when the format ends before a conversion letter.
    char conversion = 0;
};

// Reads flags, width, precision and length modifiers after the '%'; `i` ends at the conversion.
Directive parseDirective(std::string_view format, size_t &i)
{
    Directive directive;
    for (; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '-')
            directive.left = true;
        else if (c == '+')
            directive.plus = true;
        else if (c == ' ')
            directive.space = true;
        else if (c == '#')
            directive.alternate = true;
        else if (c == '0')
            directive.zero = true;
        else
            break;
    }
    // Reads digits into width or precision and clamps at kMaxField: "%12345d" leaves width 9999
    // and marks the directive invalid, so nothing is printed for it. A '*' is skipped and also
    // makes the directive invalid.
    auto number = [&](int &field) {
        field = 0;
        for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i) {
            field = field * 10 + (format[i] - '0');
            if (field > kMaxField) {
                directive.valid = false;
                field = kMaxField;
            }
        }
        if (i < format.size() && format[i] == '*') {
            directive.valid = false;
            ++i;
        }
    };
    number(directive.width);
    if (i < format.size() && format[i] == '.') {
        ++i;
        number(directive.precision);
    }
    // Length modifiers such as the two in "%lld" are skipped, because every argument already
    // carries a 64-bit value.
    while (i < format.size() && kLengthModifiers.find(format[i]) != std::string_view::npos)
        ++i;
    if (i < format.size())
        directive.conversion = format[i];
    return directive;
}

void pad(std::string &out, size_t length, const Directive &directive, auto &&body)
{
    // Width counts the whole body: "%5s" with "ab" gives a fill of 3, placed before the text or,
    // with '-', after it.
    const size_t fill = static_cast<size_t>(directive.width) > length ? directive.width - length : 0;
    if (!directive.left)
        out.append(fill, ' ');
    body();
    if (directive.left)
        out.append(fill, ' ');
}

void appendText(std::string &out, std::string_view text, const Directive &directive)
{
    // Precision cuts text to at most that many characters, so "%.2s" of "abc" prints "ab".
    if (directive.precision >= 0)
        text = text.substr(0, static_cast<size_t>(directive.precision));
    pad(out, text.size(), directive, [&] { out.append(text); });
}

void appendNumber(std::string &out, bool negative, uint64_t magnitude, const Directive &directive)
{
    int base = 10;
    if (directive.conversion == 'x' || directive.conversion == 'X')
        base = 16;
    if (directive.conversion == 'o')
        base = 8;
    // A uint64_t needs at most 22 octal digits, so 24 bytes hold any value.
    char digitBuffer[24];
    size_t digits = 0;
    // Zero under an explicit precision of 0 prints no digits, so "%.0d" of 0 stays empty.
    if (magnitude != 0 || directive.precision != 0) {
        digits = static_cast<size_t>(
            std::to_chars(digitBuffer, digitBuffer + sizeof digitBuffer, magnitude, base).ptr - digitBuffer);
        if (directive.conversion == 'X')
            std::transform(digitBuffer, digitBuffer + digits, digitBuffer,
                           [](char c) { return c >= 'a' ? c - 32 : c; });
    }
    std::string_view prefix;
    const bool isSigned = directive.conversion == 'd' || directive.conversion == 'i';
    // The sign and the '+' and ' ' flags apply only to d and i; unsigned conversions never get a
    // sign.
    if (isSigned)
        prefix = negative ? "-" : directive.plus ? "+" : directive.space ? " " : "";
    if (directive.alternate && magnitude != 0 && base == 16)
        prefix = directive.conversion == 'X' ? "0X" : "0x";
    size_t zeros = directive.precision > 0 && static_cast<size_t>(directive.precision) > digits
                       ? directive.precision - digits
                       : 0;
    // With '#', octal output must start with 0: 8 under "%#o" becomes "010", while precision zeros
    // already provide that 0 when there are any.
    if (directive.alternate && base == 8 && zeros == 0 && (digits == 0 || digitBuffer[0] != '0'))
        zeros = 1;
    size_t length = prefix.size() + zeros + digits;
    // The '0' flag fills with zeros after the prefix, and only when neither '-' nor a precision is
    // given: -42 under "%05d" has length 3, gets two more zeros and prints "-0042".
    if (directive.zero && !directive.left && directive.precision < 0 &&
        static_cast<size_t>(directive.width) > length) {
        zeros += directive.width - length;
        length = directive.width;
    }
    pad(out, length, directive, [&] {
        out.append(prefix);
        out.append(zeros, '0');
        out.append(digitBuffer, digits);
    });
}

// The conversion letter says how to show the argument, the argument's kind what may be read.
void appendConversion(std::string &out, Directive directive, const FormatArg &arg)
{
    // A text argument is printed as text whatever the conversion letter; %c shows only its first
    // character.
    if (arg.kind() == FormatArg::Kind::Text) {
        if (directive.conversion == 'c')
            directive.precision = 1;
        return appendText(out, arg.text(), directive);
    }
    const bool negative = arg.kind() == FormatArg::Kind::Signed && arg.asSigned() < 0;
    // |INT64_MIN| does not fit int64_t, but does fit uint64_t.
    const uint64_t magnitude = arg.kind() == FormatArg::Kind::Unsigned ? arg.asUnsigned()
                               : negative ? 0 - static_cast<uint64_t>(arg.asSigned())
                                          : static_cast<uint64_t>(arg.asSigned());
    switch (directive.conversion) {
    case 'c': {
        // Keeps the low byte of a non-negative value, so 321 under %c gives the character with
        // code 65.
        const char character =
            static_cast<char>(negative ? arg.asSigned() : static_cast<int64_t>(magnitude & 0xFF));
        return appendText(out, std::string_view(&character, 1), directive);
    }
    // An integer under %s prints as plain decimal, and the precision that would cut text is
    // dropped.
    case 's':
        directive.conversion = 'd';
        directive.precision = -1;
        return appendNumber(out, negative, magnitude, directive);
    case 'd':
    case 'i':
        return appendNumber(out, negative, magnitude, directive);
    default: {
        // A negative value under an unsigned conversion wraps as printf shows a 32-bit int.
        uint64_t value = magnitude;
        // Example: -1 under %x becomes 0xFFFFFFFF and prints "ffffffff"; values below INT32_MIN
        // keep all 64 bits.
        if (negative)
            value = arg.asSigned() >= INT32_MIN ? static_cast<uint32_t>(arg.asSigned())
                                                : static_cast<uint64_t>(arg.asSigned());
        return appendNumber(out, false, value, directive);
    }
    }
}

}  // namespace

std::string formatText(std::string_view format, std::initializer_list<FormatArg> args)
{
    std::string out;
    // Reserves room for the format plus about 16 characters per argument, so common cases do not
    // regrow the string.
    out.reserve(format.size() + 16 * args.size());
    const FormatArg *next = args.begin();
    size_t i = 0;
    while (i < format.size()) {
        // When no '%' is left, percent is npos, substr copies the rest of the format, and the loop
        // ends.
        const size_t percent = format.find('%', i);
        out.append(format.substr(i, percent - i));
        if (percent == std::string_view::npos)
            break;
        i = percent + 1;
        // "%%" prints one '%' and takes no argument.
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        const Directive directive = parseDirective(format, i);
        if (i >= format.size())
            break;  // a format ending inside a conversion prints nothing of it
        ++i;
        // An unknown conversion letter, such as 'n' or 'f', is consumed but prints nothing and
        // takes no argument.
        if (kConversions.find(directive.conversion) == std::string_view::npos)
            continue;
        // Conversions past the last argument print nothing, and surplus arguments are ignored.
        if (next == args.end())
            continue;
        const FormatArg &arg = *next++;
        if (directive.valid)
            appendConversion(out, directive, arg);
    }
    return out;
}

}  // namespace resources

/*
 * Parses client-supplied request pieces with fixed limits. forEachPiece splits on a separator and
 * stops when its callback returns false; parseFormFields combines it with percentDecode for
 * queries and forms, cookieValue uses it for the Cookie header, and acceptedLanguages uses it with
 * qualityOf and trim for Accept-Language. Bad input yields nullopt or a skipped piece rather than
 * a partial guess.
 */
#include "lanlocator/web/request_fields.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace web {

namespace {

constexpr size_t kMaxLanguages = 16;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Splits at each separator, calling f(piece) until it returns false.
template <class F>
bool forEachPiece(std::string_view text, char separator, F f)
{
    // An empty input or a trailing separator yields no piece, while an empty leading or middle
    // piece, as in "a&&b", is passed on.
    while (!text.empty()) {
        const size_t end = text.find(separator);
        if (!f(text.substr(0, end)))
            return false;
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return true;
}

// "q=0.8" as thousandths; 1000 when absent, -1 when malformed.
int qualityOf(std::string_view parameters)
{
    int quality = 1000;
    // Only the first q parameter counts; other parameters are skipped.
    forEachPiece(parameters, ';', [&](std::string_view p) {
        p = trim(p);
        if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=')
            return true;
        p.remove_prefix(2);
        // At most five characters, so no more than three decimals, and the value must start with 0
        // or 1.
        if (p.empty() || p.size() > 5 || (p[0] != '0' && p[0] != '1')) {
            quality = -1;
            return false;
        }
        // Example: "0.8" gives 0*1000 + 8*100 = 800, "1.5" gives 1500, capped to 1000, and "1."
        // gives 1000.
        int value = (p[0] - '0') * 1000;
        if (p.size() > 1) {
            if (p[1] != '.') {
                quality = -1;
                return false;
            }
            int scale = 100;
            for (char c : p.substr(2)) {
                if (!std::isdigit(static_cast<unsigned char>(c))) {
                    quality = -1;
                    return false;
                }
                value += (c - '0') * scale;
                scale /= 10;
            }
        }
        quality = std::min(value, 1000);
        return false;
    });
    return quality;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Needs two characters after the percent sign: "a%4" fails because i + 2 reaches the
            // size.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            c = char(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            c = ' ';
        }
        // A NUL, literal or decoded, refuses the whole text, and checking the size before each
        // append keeps the result at most kMaxFieldBytes long.
        if (c == '\0' || out.size() >= kMaxFieldBytes)
            return std::nullopt;
        out += c;
    }
    return out;
}

std::optional<std::vector<FormField>> parseFormFields(std::string_view text)
{
    std::vector<FormField> fields;
    const bool ok = forEachPiece(text, '&', [&](std::string_view piece) {
        if (piece.empty())
            return true;
        // A field past kMaxFormFields makes the whole parse fail rather than truncate; empty
        // pieces from doubled separators are skipped before this and do not count.
        if (fields.size() >= kMaxFormFields)
            return false;
        const size_t equals = piece.find('=');
        std::optional<std::string> name = percentDecode(piece.substr(0, equals), true);
        // A piece without '=' is a field with an empty value; an empty name or a failed decode
        // refuses all fields.
        std::optional<std::string> value = percentDecode(
            equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1), true);
        if (!name || !value || name->empty())
            return false;
        fields.push_back({std::move(*name), std::move(*value)});
        return true;
    });
    if (!ok)
        return std::nullopt;
    return fields;
}

std::optional<std::string> formField(const std::vector<FormField> &fields, std::string_view name)
{
    for (const FormField &f : fields)
        if (f.name == name)
            return f.value;
    return std::nullopt;
}

std::optional<std::string> cookieValue(std::string_view header, std::string_view name)
{
    std::optional<std::string> found;
    forEachPiece(header, ';', [&](std::string_view piece) {
        piece = trim(piece);
        const size_t equals = piece.find('=');
        // Names are compared after trimming, and the first cookie of that name ends the search.
        if (equals == std::string_view::npos || trim(piece.substr(0, equals)) != name)
            return true;
        std::string_view value = trim(piece.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // An oversized value still ends the search, leaving nullopt.
        if (value.size() <= kMaxFieldBytes)
            found = std::string(value);
        return false;
    });
    return found;
}

std::vector<std::string> acceptedLanguages(std::string_view header)
{
    struct Choice {
        std::string tag;
        int quality;
        size_t order;
    };
    std::vector<Choice> choices;
    forEachPiece(header, ',', [&](std::string_view piece) {
        // Counts only kept choices, so at most 16 tags come back.
        if (choices.size() >= kMaxLanguages)
            return false;
        const size_t semicolon = piece.find(';');
        std::string_view range = trim(piece.substr(0, semicolon));
        const int quality =
            semicolon == std::string_view::npos ? 1000 : qualityOf(piece.substr(semicolon + 1));
        // Only the primary subtag stays: "ru-RU" becomes "ru", and "*" passes as a tag of its own.
        range = range.substr(0, range.find('-'));
        // A q of zero or a malformed q (-1) drops the piece.
        if (quality <= 0 || range.empty() || range.size() > 8)
            return true;
        std::string tag;
        for (char c : range) {
            if (!std::isalpha(static_cast<unsigned char>(c)) && c != '*')
                return true;
            tag += char(std::tolower(static_cast<unsigned char>(c)));
        }
        choices.push_back({std::move(tag), quality, choices.size()});
        return true;
    });
    // The stable sort keeps header order among equal qualities, so "en;q=0.5,de,fr" yields de, fr,
    // en.
    std::stable_sort(choices.begin(), choices.end(),
                     [](const Choice &a, const Choice &b) { return a.quality > b.quality; });
    std::vector<std::string> tags;
    tags.reserve(choices.size());
    for (Choice &c : choices)
        tags.push_back(std::move(c.tag));
    return tags;
}

}  // namespace web

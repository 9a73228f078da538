/*
 * Escapes text for HTML after making sure it is valid UTF-8: appendHtml passes either the input or
 * its repaired copy to appendEscaped, which rewrites the five markup characters, and html returns
 * the result as a new string.
 */
#include "lanlocator/web/html_text.h"

#include "lanlocator/metrics/valid_utf8.h"

namespace web {

namespace {

void appendEscaped(std::string &out, std::string_view valid)
{
    for (char c : valid) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        // A NUL byte is dropped rather than copied.
        case '\0':
            break;
        default:
            out += c;
        }
    }
}

}  // namespace

void appendHtml(std::string &out, std::string_view text)
{
    if (isValidUtf8(text))
        appendEscaped(out, text);
    else
        appendEscaped(out, validUtf8(text));
}

std::string html(std::string_view text)
{
    std::string out;
    appendHtml(out, text);
    return out;
}

}  // namespace web

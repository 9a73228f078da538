/*
 * Classifies dial-plan characters through small virtual tests, which the composite checks for
 * template, replacement and general digits combine. ICallerIDTemplateDigits narrows the tool set
 * and makes the dial-tone, pause, tone, pulse, dial-prefix and length tests answer false. It
 * inherits the cut, any, any-count, append and empty-input tests unchanged. Its template and
 * replacement checks name their allowed characters directly.
 */
#include "qscrt/template_digits.h"

#include <string.h>

namespace {

// Each tool character is listed in upper and lower case, so one strchr accepts both cases.
constexpr char kToolDigits[] = "-X?RW,TP=%-x?rw,tp=%";
constexpr char kCallerIdToolDigits[] = "-X?Rxr";

bool one_of(char c, const char *set)
{
    // The NUL check is needed because strchr would otherwise find the set's own terminator.
    return c != '\0' && strchr(set, c) != nullptr;
}

}  // namespace

bool ITemplateDigits::iscorrectdigit(char c) const
{
    return isdtmfdigit(c) || istooldigit(c);
}

bool ITemplateDigits::iscorrecttemplatedigit(char c) const
{
    return isdtmfdigit(c) || isdialtonedigit(c) || iscutdigit(c) || isanydigit(c) || isappenddigit(c) ||
           islengthdigit(c) || isemptyinputdigit(c);
}

bool ITemplateDigits::iscorrectreplacedigit(char c) const
{
    // A replacement may hold any correct digit except R or r.
    return iscorrectdigit(c) && !isappenddigit(c);
}

bool ITemplateDigits::istooldigit(char c) const
{
    // NUL counts as a tool digit here, so iscorrectdigit also accepts the end of a string.
    return c == '\0' || one_of(c, kToolDigits);
}

bool ITemplateDigits::isextdtmfdigit(char c) const
{
    return one_of(c, "*#ABCDabcd");
}

bool ITemplateDigits::isdtmfdigit(char c) const
{
    return (c >= '0' && c <= '9') || isextdtmfdigit(c);
}

bool ITemplateDigits::iscutdigit(char c) const
{
    return c == '-';
}
bool ITemplateDigits::isanydigit(char c) const
{
    return one_of(c, "Xx?");
}
bool ITemplateDigits::isanycountdigit(char c) const
{
    return c == '?';
}
bool ITemplateDigits::isdialtonedigit(char c) const
{
    return one_of(c, "Ww");
}
bool ITemplateDigits::ispausedigit(char c) const
{
    return c == ',';
}
bool ITemplateDigits::istonedigit(char c) const
{
    return one_of(c, "Tt");
}
bool ITemplateDigits::ispulsedigit(char c) const
{
    return one_of(c, "Pp");
}
bool ITemplateDigits::isappenddigit(char c) const
{
    return one_of(c, "Rr");
}

bool ITemplateDigits::isdialprefixdigit(char c) const
{
    return isdialtonedigit(c) || ispausedigit(c) || istonedigit(c) || ispulsedigit(c);
}

char ITemplateDigits::getendcondition(const char *text) const
{
    return text && text[0] ? text[0] : 'X';
}

bool ITemplateDigits::islengthdigit(char c) const
{
    return c == '=';
}
bool ITemplateDigits::isemptyinputdigit(char c) const
{
    return c == '%';
}

bool ICallerIDTemplateDigits::iscorrectdigit(char c) const
{
    return isdtmfdigit(c) || istooldigit(c);
}

bool ICallerIDTemplateDigits::iscorrecttemplatedigit(char c) const
{
    // Caller-ID templates take digits plus - X ? R in either case for X and R; W, comma, T, P, =
    // and % are rejected.
    return isdtmfdigit(c) || one_of(c, kCallerIdToolDigits);
}

bool ICallerIDTemplateDigits::iscorrectreplacedigit(char c) const
{
    // Unlike the caller-ID template, a replacement here rejects ? and R and keeps only digits, cut
    // and X.
    return isdtmfdigit(c) || one_of(c, "-Xx");
}

bool ICallerIDTemplateDigits::istooldigit(char c) const
{
    return one_of(c, kCallerIdToolDigits);
}

bool ICallerIDTemplateDigits::isdialtonedigit(char) const
{
    return false;
}
bool ICallerIDTemplateDigits::ispausedigit(char) const
{
    return false;
}
bool ICallerIDTemplateDigits::istonedigit(char) const
{
    return false;
}
bool ICallerIDTemplateDigits::ispulsedigit(char) const
{
    return false;
}
bool ICallerIDTemplateDigits::isdialprefixdigit(char) const
{
    return false;
}
bool ICallerIDTemplateDigits::islengthdigit(char) const
{
    return false;
}

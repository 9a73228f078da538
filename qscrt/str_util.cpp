/*
 * Compares, case-folds and classifies ASCII strings; case is folded only for A-Z and a-z, so other
 * bytes compare exactly. The case-ignoring comparisons report any mismatch as the difference of
 * the lengths still unmatched. st_compare_with_wildcards splits the pattern at each '*' and
 * matches the pieces in order with segmentMatches. numberCmp measures the exact common prefix of
 * two digit strings and returns 0, 1 or -1 as the header describes.
 */
#include "qscrt/str_util.h"

#include <ctype.h>
#include <string.h>

namespace {

inline unsigned char fold(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes are read as unsigned, so values above 127 pass through unchanged.
    return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

// Non-zero difference of the characters left in each string, never 0.
int remainderDifference(size_t left_a, size_t left_b)
{
    // Both strings stop at their first mismatch. "abc" against "abd" leaves 1 and 1, so the result
    // is 1; "ab" against "abcd" leaves 0 and 2, so it is -2.
    return left_a != left_b ? int(left_a) - int(left_b) : 1;
}

// Whether a wildcard segment (no '*', '?' matches any one character) matches at text.
bool segmentMatches(const char *segment, size_t length, const char *text)
{
    for (size_t i = 0; i < length; ++i) {
        if (!text[i])
            return false;
        // '?' only counts as a wildcard when it appears in the segment, not in the text.
        if (segment[i] != '?' && fold(segment[i]) != fold(text[i]))
            return false;
    }
    return true;
}

}  // namespace

extern "C" {

int st_stricmp(const char *a, const char *b)
{
    while (*a && *b && fold(*a) == fold(*b)) {
        ++a;
        ++b;
    }
    if (!*a && !*b)
        return 0;
    return remainderDifference(strlen(a), strlen(b));
}

int st_strnicmp(const char *a, const char *b, size_t n)
{
    size_t i = 0;
    while (i < n && a[i] && b[i] && fold(a[i]) == fold(b[i]))
        ++i;
    // Reaching n equal characters counts as equal even when the strings continue.
    if (i == n || (!a[i] && !b[i]))
        return 0;
    return remainderDifference(strnlen(a + i, n - i), strnlen(b + i, n - i));
}

int st_stricmpn(const char *a, const char *b, size_t n)
{
    const int result = st_strnicmp(a, b, n);
    if (result != 0)
        return result;
    const size_t length = strlen(a);
    // With an equal prefix, a's extra length is the result: "abcd" with n = 3 gives 1.
    return length > n ? int(length - n) : 0;
}

char *st_strlower(char *s)
{
    for (char *p = s; *p; ++p)
        *p = char(st_lower_case(static_cast<unsigned char>(*p)));
    return s;
}

char *st_strupper(char *s)
{
    for (char *p = s; *p; ++p)
        *p = char(st_upper_case(static_cast<unsigned char>(*p)));
    return s;
}

unsigned st_lower_case(unsigned c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

unsigned st_upper_case(unsigned c)
{
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

int st_is_slash(int c)
{
    return c == '/' || c == '\\';
}

uint8_t st_hextoa(int c)
{
    if (c >= '0' && c <= '9')
        return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f')
        return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return uint8_t(c - 'A' + 10);
    return 0;
}

const char *st_strskip(const char *s)
{
    while (*s && isspace(static_cast<unsigned char>(*s)))
        ++s;
    return s;
}

int st_compare_with_wildcards(const char *pattern, const char *text)
{
    bool afterStar = false;
    for (;;) {
        while (*pattern == '*') {
            afterStar = true;
            ++pattern;
        }
        // Only a trailing '*' lets text remain unmatched.
        if (!*pattern)
            return (afterStar || !*text) ? 0 : 1;
        const size_t length = strcspn(pattern, "*");
        const bool lastSegment = pattern[length] == '\0';
        if (!afterStar) {
            if (!segmentMatches(pattern, length, text))
                return 1;
            text += length;
        } else if (lastSegment) {
            // The last segment must end the text: match it against the text's tail, so
            // that "*.conf" also accepts "a.conf.conf".
            const size_t left = strlen(text);
            if (left < length || !segmentMatches(pattern, length, text + left - length))
                return 1;
            return 0;
        } else {
            // A middle segment takes its leftmost match; later segments then search only past it.
            while (*text && !segmentMatches(pattern, length, text))
                ++text;
            if (!*text)
                return 1;
            text += length;
        }
        pattern += length;
        afterStar = false;
    }
}

int numberCmp(const char *a, const char *b, int *matched)
{
    if (matched)
        *matched = 0;
    // An empty b gives 1 for a non-empty a and -1 when both are empty.
    if (!*b)
        return *a ? 1 : -1;
    int count = 0;
    while (a[count] && b[count] && a[count] == b[count])
        ++count;
    if (count == 0)
        return -1;
    if (matched)
        *matched = count;
    // "123" against "12345" stops with count 3 and returns 0; swapping the arguments returns 1.
    if (!a[count])
        return 0;
    if (!b[count])
        return 1;
    return -1;
}

}  // extern "C"

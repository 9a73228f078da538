#include "qscrt/parse_number.h"

#include <string.h>

#include <string>

#include "qscrt/template_digits.h"

namespace {

enum Result {
    kMoreDigits = 0,
    kEndedAtAnyCount = -1,
    kOutOfRange = -10,
    kTooShort = -11,
    kTooLong = -12,
    kCutWithoutReplacement = -20,
    kBadReplacement = -21,
    kReplacementExhausted = -22,
    kBadTemplate = -30,
    kBadCutReplacement = -40,
    kBadStart = -41,
    kDialToneNeeded = -100,
};

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

class Matcher {
public:
    Matcher(const ITemplateDigits &digits, const char *tmpl, const char *bound, const char *replacement,
            const char *number)
        : d(digits), T(tmpl ? tmpl : ""), E(bound && *bound ? bound : T), R(replacement ? replacement : ""),
          N(number ? number : ""), has_replacement(replacement && *replacement), t_len(strlen(T)),
          e_len(strlen(E)), n_len(strlen(N))
    {
    }

    int run(int &position)
    {
        int result = validate(position);
        if (result != 1)
            return result;
        return walk(position);
    }

    std::string out;

private:
    int validate(int &position)
    {
        size_t start = 0;
        for (size_t i = 0; i < t_len; ++i) {
            char c = T[i];
            if (d.islengthdigit(c)) {
                if (i != 0)
                    return position = int(i), kBadTemplate;
                exact = true;
                start = 1;
                continue;
            }
            if (!d.iscorrecttemplatedigit(c) || (exact && d.isanycountdigit(c)))
                return position = int(i), kBadTemplate;
        }
        if (start < t_len && d.isdialtonedigit(T[start]))
            return position = int(start), kBadStart;
        for (size_t i = 0; i < t_len; ++i)
            if (d.iscutdigit(T[i]) && !has_replacement)
                return position = int(i), kCutWithoutReplacement;
        for (size_t i = 0; R[i]; ++i)
            if (!d.iscorrectreplacedigit(R[i]))
                return position = int(i), kBadReplacement;
        return 1;
    }

    void copy_dial_prefix()
    {
        while (R[ri] && d.isdialprefixdigit(R[ri]))
            out += R[ri++];
    }

    // What the replacement makes of one accepted digit.
    void emit(char digit)
    {
        copy_dial_prefix();
        if (!R[ri]) {
            out += digit;
            return;
        }
        char r = R[ri++];
        if (d.isanydigit(r))
            out += digit;
        else if (!d.iscutdigit(r))
            out += r;
    }

    // Replacement left after the template (or from an R), applied to the number left.
    void apply_rest()
    {
        for (; R[ri]; ++ri) {
            char r = R[ri];
            if (d.isdialprefixdigit(r)) {
                out += r;
            } else if (d.isanydigit(r)) {
                if (ni < n_len)
                    out += N[ni++];
            } else if (d.iscutdigit(r)) {
                if (ni < n_len)
                    ++ni;
            } else {
                out += r;
                if (ni < n_len)
                    ++ni;
            }
        }
    }

    int complete(int &position)
    {
        apply_rest();
        out.append(N + ni);
        while (!out.empty() && d.isdialprefixdigit(out.back()))
            out.pop_back();
        position = int(out.size()) - 1;
        return out.empty() ? 1 : int(out.size());
    }

    // Lexicographic range check of one digit against the bounds at template position ti.
    bool in_range(char digit)
    {
        char low = upper(T[ti]);
        char c = upper(digit);
        if (!above_low) {
            if (c < low)
                return false;
            above_low = c > low;
        }
        char high = ti < e_len ? upper(E[ti]) : 'X';
        if (!below_high && d.isdtmfdigit(high) && !d.isanydigit(high)) {
            if (c > high)
                return false;
            below_high = c < high;
        }
        return true;
    }

    int walk(int &position)
    {
        for (ti = exact ? 1 : 0; ti < t_len; ++ti) {
            char c = T[ti];
            if (d.isdialtonedigit(c)) {
                if (ni >= n_len)
                    return position = int(ti), kDialToneNeeded;
                copy_dial_prefix();
                continue;
            }
            if (d.iscutdigit(c)) {
                copy_dial_prefix();
                if (!R[ri])
                    return position = int(ti), kReplacementExhausted;
                char r = R[ri];
                if (d.isanydigit(r))
                    return position = int(ri), kBadCutReplacement;
                if (!d.iscutdigit(r))
                    out += r;
                ++ri;
                continue;
            }
            if (d.isappenddigit(c)) {
                apply_rest();
                continue;
            }
            if (d.isemptyinputdigit(c)) {
                if (ni < n_len)
                    return position = int(ni), kOutOfRange;
                if (exact)
                    return position = int(ti), kBadStart;
                return complete(position);
            }
            if (ni >= n_len) {
                if (d.isanycountdigit(c))
                    return position = int(ti), kEndedAtAnyCount;
                if (exact && n_len > 0)
                    return position = int(ti), kTooShort;
                return position = int(ni), kMoreDigits;
            }
            char digit = N[ni];
            if (!d.isdtmfdigit(digit))
                return position = int(ni), kOutOfRange;
            if (d.isanycountdigit(c)) {
                while (ni < n_len) {
                    if (!d.isdtmfdigit(N[ni]))
                        return position = int(ni), kOutOfRange;
                    emit(N[ni++]);
                }
                continue;
            }
            if (!d.isanydigit(c) && !in_range(digit))
                return position = int(ni), kOutOfRange;
            emit(digit);
            ++ni;
        }
        if (exact && ni < n_len)
            return position = int(ti), kTooLong;
        if (n_len == 0)
            return position = 0, kMoreDigits;
        return complete(position);
    }

    const ITemplateDigits &d;
    const char *T;
    const char *E;
    const char *R;
    const char *N;
    bool has_replacement;
    size_t t_len, e_len, n_len;
    size_t ti = 0, ni = 0, ri = 0;
    bool exact = false;
    bool above_low = false;
    bool below_high = false;
};

int parse(const ITemplateDigits &digits, const char *tmpl, const char *bound, const char *replacement,
          const char *number, char *output, int *position)
{
    Matcher matcher(digits, tmpl, bound, replacement, number);
    int where = 0;
    int result = matcher.run(where);
    if (output)
        memcpy(output, matcher.out.c_str(), matcher.out.size() + 1);
    if (position)
        *position = where;
    return result;
}

}  // namespace

extern "C" {

int parseNumber(const char *tmpl, const char *bound, const char *replacement, const char *number,
                char *output, int *position)
{
    static const INumberTemplateDigits digits;
    return parse(digits, tmpl, bound, replacement, number, output, position);
}

int parseCallerID(const char *tmpl, const char *bound, const char *replacement, const char *number,
                  char *output, int *position)
{
    static const ICallerIDTemplateDigits digits;
    return parse(digits, tmpl, bound, replacement, number, output, position);
}

}  // extern "C"

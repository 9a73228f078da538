/*
 * Matches a dialled number against a digit template, optional per-position upper bounds and an
 * optional replacement, building the rewritten number. Matcher::run first validates template and
 * replacement, then walks the template one character at a time, consuming number digits and
 * replacement characters and appending to out; its positions and flags are per-call state, so each
 * parse builds a fresh Matcher. How each character is classed comes from the ITemplateDigits
 * object, the only difference between parseNumber and parseCallerID. The result is a negative
 * Result code, 0 when more digits are wanted, or positive on a completed match.
 */
#include "qscrt/parse_number.h"

#include <string.h>

#include <string>

#include "qscrt/template_digits.h"

namespace {

// Each failure is paired with a position: an index into the template, the number or the
// replacement, depending on the check that failed.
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
    // Null strings become empty; an empty or null bound falls back to the template itself, so each
    // template character then serves as both low and high bound.
    Matcher(const ITemplateDigits &digits, const char *tmpl, const char *bound, const char *replacement,
            const char *number)
        : digits_(digits), tmpl_(tmpl ? tmpl : ""), bound_(bound && *bound ? bound : tmpl_),
          replacement_(replacement ? replacement : ""), number_(number ? number : ""),
          has_replacement_(replacement && *replacement), tmpl_len_(strlen(tmpl_)), bound_len_(strlen(bound_)),
          number_len_(strlen(number_))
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
    // Returns 1 when usable. A length-class character is allowed only first, where it sets exact_
    // and rules out any-count characters; the character after it may not be a dial-tone one, and
    // cut characters need a non-empty replacement.
    int validate(int &position)
    {
        size_t start = 0;
        for (size_t i = 0; i < tmpl_len_; ++i) {
            char c = tmpl_[i];
            if (digits_.islengthdigit(c)) {
                if (i != 0)
                    return position = int(i), kBadTemplate;
                exact_ = true;
                start = 1;
                continue;
            }
            if (!digits_.iscorrecttemplatedigit(c) || (exact_ && digits_.isanycountdigit(c)))
                return position = int(i), kBadTemplate;
        }
        if (start < tmpl_len_ && digits_.isdialtonedigit(tmpl_[start]))
            return position = int(start), kBadStart;
        for (size_t i = 0; i < tmpl_len_; ++i)
            if (digits_.iscutdigit(tmpl_[i]) && !has_replacement_)
                return position = int(i), kCutWithoutReplacement;
        for (size_t i = 0; replacement_[i]; ++i)
            if (!digits_.iscorrectreplacedigit(replacement_[i]))
                return position = int(i), kBadReplacement;
        return 1;
    }

    void copy_dial_prefix()
    {
        while (replacement_[replacement_pos_] && digits_.isdialprefixdigit(replacement_[replacement_pos_]))
            out += replacement_[replacement_pos_++];
    }

    // What the replacement makes of one accepted digit.
    void emit(char digit)
    {
        // Dial-prefix characters are output first without consuming the digit; then an exhausted
        // replacement passes the digit through, an any-digit keeps it, a cut drops it and any
        // other character replaces it.
        copy_dial_prefix();
        if (!replacement_[replacement_pos_]) {
            out += digit;
            return;
        }
        char r = replacement_[replacement_pos_++];
        if (digits_.isanydigit(r))
            out += digit;
        else if (!digits_.iscutdigit(r))
            out += r;
    }

    // Replacement left after the template (or from an R), applied to the number left.
    void apply_rest()
    {
        // Each replacement character consumes at most one number digit: prefix characters none,
        // any-digit copies it, cut skips it, a literal replaces it; once the number is used up
        // only prefix characters and literals still reach the output.
        for (; replacement_[replacement_pos_]; ++replacement_pos_) {
            char r = replacement_[replacement_pos_];
            if (digits_.isdialprefixdigit(r)) {
                out += r;
            } else if (digits_.isanydigit(r)) {
                if (number_pos_ < number_len_)
                    out += number_[number_pos_++];
            } else if (digits_.iscutdigit(r)) {
                if (number_pos_ < number_len_)
                    ++number_pos_;
            } else {
                out += r;
                if (number_pos_ < number_len_)
                    ++number_pos_;
            }
        }
    }

    int complete(int &position)
    {
        apply_rest();
        out.append(number_ + number_pos_);
        // Trailing dial-prefix characters are dropped and position becomes the last output index,
        // -1 when empty; an empty output returns 1, as a one-character output does.
        while (!out.empty() && digits_.isdialprefixdigit(out.back()))
            out.pop_back();
        position = int(out.size()) - 1;
        return out.empty() ? 1 : int(out.size());
    }

    // Lexicographic range check of one digit against the bounds at template position tmpl_pos_.
    bool in_range(char digit)
    {
        char low = upper(tmpl_[tmpl_pos_]);
        char c = upper(digit);
        // Once a digit is strictly above its low bound, later digits are no longer checked against
        // low, and likewise for high: with lows "25" and plain-digit highs "47", "31" settles both
        // at the first digit, while "48" ties at 4 and then fails 8 > 7.
        if (!above_low_) {
            if (c < low)
                return false;
            above_low_ = c > low;
        }
        // Past the bound's end the high character is 'X'; a high that is not a DTMF digit, or is
        // an any-digit, sets no upper limit.
        char high = tmpl_pos_ < bound_len_ ? upper(bound_[tmpl_pos_]) : 'X';
        if (!below_high_ && digits_.isdtmfdigit(high) && !digits_.isanydigit(high)) {
            if (c > high)
                return false;
            below_high_ = c < high;
        }
        return true;
    }

    int walk(int &position)
    {
        for (tmpl_pos_ = exact_ ? 1 : 0; tmpl_pos_ < tmpl_len_; ++tmpl_pos_) {
            char c = tmpl_[tmpl_pos_];
            if (digits_.isdialtonedigit(c)) {
                // A dial-tone character consumes no digit but needs one still to come; it only
                // copies pending prefix characters.
                if (number_pos_ >= number_len_)
                    return position = int(tmpl_pos_), kDialToneNeeded;
                copy_dial_prefix();
                continue;
            }
            if (digits_.iscutdigit(c)) {
                copy_dial_prefix();
                if (!replacement_[replacement_pos_])
                    return position = int(tmpl_pos_), kReplacementExhausted;
                char r = replacement_[replacement_pos_];
                // A cut template character takes one replacement character as literal output, or
                // nothing for a cut; an any-digit there has no digit to copy and is rejected.
                if (digits_.isanydigit(r))
                    return position = int(replacement_pos_), kBadCutReplacement;
                if (!digits_.iscutdigit(r))
                    out += r;
                ++replacement_pos_;
                continue;
            }
            if (digits_.isappenddigit(c)) {
                apply_rest();
                continue;
            }
            if (digits_.isemptyinputdigit(c)) {
                // The empty-input character ends the walk: the number must be used up, and exact
                // mode rejects it.
                if (number_pos_ < number_len_)
                    return position = int(number_pos_), kOutOfRange;
                if (exact_)
                    return position = int(tmpl_pos_), kBadStart;
                return complete(position);
            }
            // The number ran out first: any-count positions report -1, exact templates with some
            // input are too short, otherwise more digits are wanted.
            if (number_pos_ >= number_len_) {
                if (digits_.isanycountdigit(c))
                    return position = int(tmpl_pos_), kEndedAtAnyCount;
                if (exact_ && number_len_ > 0)
                    return position = int(tmpl_pos_), kTooShort;
                return position = int(number_pos_), kMoreDigits;
            }
            char digit = number_[number_pos_];
            if (!digits_.isdtmfdigit(digit))
                return position = int(number_pos_), kOutOfRange;
            if (digits_.isanycountdigit(c)) {
                // Swallows the whole rest of the number, so later template characters see no
                // input.
                while (number_pos_ < number_len_) {
                    if (!digits_.isdtmfdigit(number_[number_pos_]))
                        return position = int(number_pos_), kOutOfRange;
                    emit(number_[number_pos_++]);
                }
                continue;
            }
            if (!digits_.isanydigit(c) && !in_range(digit))
                return position = int(number_pos_), kOutOfRange;
            emit(digit);
            ++number_pos_;
        }
        // Extra digits fail an exact template; otherwise complete passes them through after the
        // remaining replacement.
        if (exact_ && number_pos_ < number_len_)
            return position = int(tmpl_pos_), kTooLong;
        if (number_len_ == 0)
            return position = 0, kMoreDigits;
        return complete(position);
    }

    const ITemplateDigits &digits_;
    const char *tmpl_;
    const char *bound_;
    const char *replacement_;
    const char *number_;
    bool has_replacement_;
    size_t tmpl_len_, bound_len_, number_len_;
    size_t tmpl_pos_ = 0, number_pos_ = 0, replacement_pos_ = 0;
    bool exact_ = false;
    bool above_low_ = false;
    bool below_high_ = false;
};

int parse(const ITemplateDigits &digits, const char *tmpl, const char *bound, const char *replacement,
          const char *number, char *output, int *position)
{
    Matcher matcher(digits, tmpl, bound, replacement, number);
    int where = 0;
    int result = matcher.run(where);
    // output must have room for the result and its terminator, as no size is known here; it is
    // written even on failure, with what was built so far.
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
    // Created on first call and shared by later calls; Matcher uses it only through a const
    // reference.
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

#pragma once

// Matching a dialled (or caller) number against a template and an upper-bound template,
// rewriting it by a replacement pattern.
//   tmpl         the template (digits are lower bounds; see template_digits.h)
//   bound        upper-bound template, null or empty for the template itself; X or any
//                non-digit at a position sets no upper bound there
//   replacement  may be null: per accepted digit a literal replaces it, X copies it,
//                - drops it; leading W , T P are copied first; when exhausted digits
//                pass unchanged; what is left after the template applies to the rest
//   output       receives the rewritten number, NUL-terminated; it must hold
//                strlen(tmpl) + strlen(replacement) + strlen(number) + 1 bytes
//   position     receives where matching stopped (see the results)
// Results:
//   > 0   complete match (the output's length); position = output length - 1
//     0   more digits expected (also for an empty number); position in the number
//    -1   the number ended at a "?"
//   -10   digit out of range, or "%" where the number still has digits (number position)
//   -11   under "=", the number ended before the template
//   -12   under "=", the number is longer than the template
//   -20   the template has a cut but no replacement is given
//   -21   the replacement holds an incorrect character (replacement position)
//   -22   the replacement is exhausted where a cut needs a character
//   -30   incorrect template character, "=" not first, or "?" under "="
//   -40   the replacement character for a cut is X or ? (replacement position)
//   -41   the template starts with W, or under "=" the number ended at "?" or "%"
//  -100   the number ended at a W (dial tone before further digits)

#include "qscrt/export.h"

#ifdef __cplusplus
extern "C" {
#endif

QSCRT_API int parseNumber(const char *tmpl, const char *bound, const char *replacement, const char *number,
                          char *output, int *position);
QSCRT_API int parseCallerID(const char *tmpl, const char *bound, const char *replacement, const char *number,
                            char *output, int *position);

#ifdef __cplusplus
}
#endif

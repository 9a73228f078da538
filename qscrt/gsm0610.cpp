/*
 * Repacks pairs of GSM 06.10 frames between the byte stream and the word layout, one four-bit
 * group at a time, with place giving each group's word and shift.
 */
#include "qscrt/gsm0610.h"

#include <string.h>

namespace {

constexpr unsigned kGroups = 2 * GSM_MS_FRAME_BYTES;  // 130 four-bit groups
constexpr unsigned kGroupsPerFrame = kGroups / 2;

// Word and shift of group g (0-129) in the own layout.
void place(unsigned g, unsigned &word, unsigned &shift)
{
    unsigned frame = g / kGroupsPerFrame;
    unsigned in_frame = g % kGroupsPerFrame;
    word = frame * GSM_QV_FRAME_WORDS + in_frame / 4;
    // Example: group 70 is group 5 of frame 1, so it goes to word 17 + 1 = 18 at shift 4; group 64
    // lands alone in word 16.
    shift = (in_frame % 4) * 4;
}

}  // namespace

extern "C" {

int convert_msgsm0610_to_qvgsm0610(const uint8_t *msgsm, uint16_t *qvgsm)
{
    // Both outputs are cleared first because the groups are ORed in.
    memset(qvgsm, 0, 2 * GSM_QV_FRAME_WORDS * sizeof(uint16_t));
    for (unsigned g = 0; g < kGroups; ++g) {
        unsigned group = (msgsm[g / 2] >> ((g % 2) * 4)) & 0x0F;
        unsigned word, shift;
        place(g, word, shift);
        qvgsm[word] = uint16_t(qvgsm[word] | (group << shift));
    }
    return 0;
}

int convert_qvgsm0610_to_msgsm0610(const uint16_t *qvgsm, uint8_t *msgsm)
{
    memset(msgsm, 0, GSM_MS_FRAME_BYTES);
    for (unsigned g = 0; g < kGroups; ++g) {
        unsigned word, shift;
        place(g, word, shift);
        unsigned group = (qvgsm[word] >> shift) & 0x0F;
        msgsm[g / 2] = uint8_t(msgsm[g / 2] | (group << ((g % 2) * 4)));
    }
    return 0;
}

}  // extern "C"

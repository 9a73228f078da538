/*
 * Computes the CRC-32 of a buffer in up to three stages that share one running state. The state
 * stays inverted from its all-ones start until the single final inversion. On x86-64 with
 * carry-less multiply, every whole 16-byte block of an input of at least 64 bytes goes to
 * foldWithClmul. The slicing loop takes further 16-byte chunks and the byte loop finishes the
 * rest. All lookup tables are built at compile time by makeTables.
 */
#include "qscrt/crc32.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // IEEE 802.3, reflected
// Slicing-by-16: sixteen tables (16 KB, within L1) let the loop fold sixteen bytes per
// step with the same result as the classic byte-at-a-time table (table 0).
constexpr int kSlices = 16;

using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr CrcTables makeTables()
{
    CrcTables t{};
    // Table 0 entries run the eight bits of their index through the reflected polynomial, one
    // shift per bit.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    // Table s gives a byte's contribution when s more bytes follow it: the table s-1 entry
    // advanced by one zero byte through table 0.
    for (int s = 1; s < kSlices; ++s)
        for (uint32_t i = 0; i < 256; ++i)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

// The slicing loop copies bytes into uint32_t words and takes byte b as bits 8b to 8b+7, which
// matches memory order only on little-endian targets.
static_assert(std::endian::native == std::endian::little, "the slices read words little-endian");

// Built at compile time: no first-call race between threads.
constexpr CrcTables kTables = makeTables();

#if defined(__x86_64__)
// These functions are compiled for the instructions whatever the build flags, so they may run only
// after clmulAvailable returns true.
#define QSCRT_CLMUL __attribute__((target("pclmul,sse4.1")))

QSCRT_CLMUL inline __m128i load(const uint8_t *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// a * k (high halves) ^ a * k (low halves) ^ b
QSCRT_CLMUL inline __m128i fold(__m128i a, __m128i k, __m128i b)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00)),
                         b);
}

// Carry-less multiplication folds 64 bytes per step (Intel's "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ", bit-reflected constants of 0xEDB88320), then
// reduces with Barrett. Takes and returns the running state; len >= 64, multiple of 16.
QSCRT_CLMUL uint32_t foldWithClmul(const uint8_t *p, size_t len, uint32_t crc)
{
    alignas(16) static const uint64_t kFold4[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t kFold1[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t kFold64[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t kBarrett[] = {0x01db710641, 0x01f7011641};

    // The incoming state is mixed into the first four data bytes, as the slicing loop does with
    // w[0].
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    len -= 64;

    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(kFold4));
    for (; len >= 64; p += 64, len -= 64) {
        x1 = fold(x1, k, load(p));
        x2 = fold(x2, k, load(p + 16));
        x3 = fold(x3, k, load(p + 32));
        x4 = fold(x4, k, load(p + 48));
    }

    k = _mm_load_si128(reinterpret_cast<const __m128i *>(kFold1));
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    // After the lanes are merged fewer than 64 bytes remain, a multiple of 16, so this runs zero
    // to three times.
    for (; len >= 16; p += 16, len -= 16)
        x1 = fold(x1, k, load(p));

    // 128 -> 64 bits.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kFold64));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);

    // Barrett reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(kBarrett));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

bool clmulAvailable()
{
    // A function-local static, so the CPU is queried once and its initialisation is thread-safe.
    static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return available;
}

constexpr size_t kClmulMinimum = 64;
#endif

}  // namespace

extern "C" uint32_t qcrt_get_crc32(const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t crc = 0xFFFFFFFFu;
    // A null pointer gives 0 whatever len is, the same value as the CRC of empty input.
    if (!p)
        return 0;
#if defined(__x86_64__)
    if (len >= kClmulMinimum && clmulAvailable()) {
        // Rounds down to a multiple of 16: with len 100, 96 bytes are folded and the 4 left go to
        // the byte loop.
        const size_t folded = len & ~size_t(15);
        crc = foldWithClmul(p, folded, crc);
        p += folded;
        len -= folded;
    }
#endif
    while (len >= kSlices) {
        uint32_t w[4];
        std::memcpy(w, p, sizeof w);
        w[0] ^= crc;
        crc = 0;
        // The byte at offset 4*word+byte of the chunk is followed by 15 minus that offset bytes
        // and uses that table: the first byte uses table 15, the last uses table 0.
        for (int word = 0; word < 4; ++word)
            for (int byte = 0; byte < 4; ++byte)
                crc ^= kTables[kSlices - 1 - 4 * word - byte][(w[word] >> (8 * byte)) & 0xFF];
        p += kSlices;
        len -= kSlices;
    }
    while (len--)
        crc = kTables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

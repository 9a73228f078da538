/*
 * Implements AES-128 block encryption and decryption plus CBC chaining over whole blocks. The
 * S-box and its inverse are built at compile time from GF(2^8) arithmetic. The constructor expands
 * the 16-byte key into eleven round keys once. encryptBlock walks those round keys forward and
 * decryptBlock walks them backward, and the CBC methods call the block functions once per 16-byte
 * block. The destructor wipes the round keys.
 */
#include "lanlocator/credentials/aes128.h"

#include <array>
#include <cstring>

namespace credentials {

namespace {

constexpr uint8_t xtime(uint8_t x)
{
    // Multiplies by x in GF(2^8): shift left and, if the top bit fell off, reduce with 0x1B; e.g.
    // 0x80 gives 0x00 ^ 0x1B = 0x1B.
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

constexpr uint8_t multiply(uint8_t a, uint8_t b)
{
    // Shift-and-add multiplication: for each set bit of b, the matching doubling of a is xored in;
    // e.g. multiply(3, 3) adds 3 for bit 0 and 6 for bit 1, giving 3 ^ 6 = 5.
    uint8_t product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

constexpr uint8_t rotateLeft(uint8_t x, int n)
{
    // Bits pushed past bit 7 are cut off by the cast and come back at the bottom through x >> (8 -
    // n).
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// The S-box by its definition (multiplicative inverse in GF(2^8), then the affine map), so no
// table can hold a typo; the published test vectors check the result. Inverses come from
// powers of the generator 3: inverse(3^k) = 3^(255-k).
constexpr std::array<uint8_t, 256> makeSbox()
{
    std::array<uint8_t, 256> power{}, logarithm{};
    uint8_t x = 1;
    // The 255 steps visit each nonzero byte exactly once, so logarithm is filled for every nonzero
    // value.
    for (int k = 0; k < 255; ++k) {
        power[k] = x;
        logarithm[x] = static_cast<uint8_t>(k);
        x = multiply(x, 3);
    }
    std::array<uint8_t, 256> box{};
    for (int v = 0; v < 256; ++v) {
        // 0 has no inverse and maps to 0 by definition; for v = 3^k the index (255 - k) % 255
        // gives 3^(255-k), and the % keeps v = 1 (k = 0) at index 0.
        const uint8_t inverse = v == 0 ? 0 : power[(255 - logarithm[v]) % 255];
        box[v] = inverse ^ rotateLeft(inverse, 1) ^ rotateLeft(inverse, 2) ^ rotateLeft(inverse, 3) ^
                 rotateLeft(inverse, 4) ^ 0x63;
    }
    return box;
}

constexpr std::array<uint8_t, 256> makeInverse(const std::array<uint8_t, 256> &box)
{
    std::array<uint8_t, 256> inverse{};
    for (int x = 0; x < 256; ++x)
        inverse[box[x]] = static_cast<uint8_t>(x);
    return inverse;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();
constexpr std::array<uint8_t, 256> kInverseSbox = makeInverse(kSbox);
// Two known entries are checked at compile time, so a wrong table fails the build.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED);

using State = uint8_t[16];  // column-major, as the input bytes lie

void addRoundKey(State s, const uint8_t *key)
{
    for (int i = 0; i < 16; ++i)
        s[i] ^= key[i];
}

void subBytes(State s, const std::array<uint8_t, 256> &box)
{
    for (int i = 0; i < 16; ++i)
        s[i] = box[s[i]];
}

// Row r moves left by r (right by r when inverting).
void shiftRows(State s, bool inverse)
{
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            t[4 * c + r] = s[4 * ((inverse ? c - r + 4 : c + r) % 4) + r];
    std::memcpy(s, t, 16);
}

void mixColumns(State s, const uint8_t m[4])
{
    for (int c = 0; c < 4; ++c) {
        uint8_t *col = s + 4 * c;
        const uint8_t a[4] = {col[0], col[1], col[2], col[3]};
        for (int r = 0; r < 4; ++r)
            col[r] = multiply(a[0], m[(4 - r) % 4]) ^ multiply(a[1], m[(5 - r) % 4]) ^
                     multiply(a[2], m[(6 - r) % 4]) ^ multiply(a[3], m[(7 - r) % 4]);
    }
}

constexpr uint8_t kMix[4] = {2, 3, 1, 1};
// Coefficients of the inverse matrix; mixColumns with these undoes mixColumns with kMix.
constexpr uint8_t kInverseMix[4] = {14, 11, 13, 9};

}  // namespace

Aes128::Aes128(const uint8_t key[kKeySize])
{
    // The first round key is the cipher key itself; each later 4-byte word comes from the word
    // before it and the word 16 bytes back.
    std::memcpy(roundKeys_, key, kKeySize);
    uint8_t rcon = 1;
    for (size_t i = kKeySize; i < sizeof roundKeys_; i += 4) {
        uint8_t word[4];
        std::memcpy(word, roundKeys_ + i - 4, 4);
        // At the start of each round key the previous word is rotated one byte, passed through the
        // S-box and its first byte xored with rcon, which doubles in GF(2^8) each round: 1, 2, 4 …
        // 0x80, 0x1B, 0x36.
        if (i % kKeySize == 0) {
            const uint8_t first = word[0];
            word[0] = static_cast<uint8_t>(kSbox[word[1]] ^ rcon);
            word[1] = kSbox[word[2]];
            word[2] = kSbox[word[3]];
            word[3] = kSbox[first];
            rcon = xtime(rcon);
        }
        for (int k = 0; k < 4; ++k)
            roundKeys_[i + k] = roundKeys_[i - kKeySize + k] ^ word[k];
    }
}

Aes128::~Aes128()
{
    // Writing through volatile keeps the compiler from dropping these stores as dead.
    volatile uint8_t *keys = roundKeys_;
    for (size_t i = 0; i < sizeof roundKeys_; ++i)
        keys[i] = 0;
}

void Aes128::encryptBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const
{
    State s;
    std::memcpy(s, in, kBlockSize);
    addRoundKey(s, roundKeys_);
    for (int round = 1; round <= kRounds; ++round) {
        subBytes(s, kSbox);
        shiftRows(s, false);
        // The last round has no MixColumns, as AES specifies.
        if (round != kRounds)
            mixColumns(s, kMix);
        addRoundKey(s, roundKeys_ + round * kBlockSize);
    }
    std::memcpy(out, s, kBlockSize);
}

void Aes128::decryptBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const
{
    State s;
    std::memcpy(s, in, kBlockSize);
    // Decryption starts from the last round key and undoes the steps in reverse order; round 0
    // skips the inverse MixColumns.
    addRoundKey(s, roundKeys_ + kRounds * kBlockSize);
    for (int round = kRounds - 1; round >= 0; --round) {
        shiftRows(s, true);
        subBytes(s, kInverseSbox);
        addRoundKey(s, roundKeys_ + round * kBlockSize);
        if (round != 0)
            mixColumns(s, kInverseMix);
    }
    std::memcpy(out, s, kBlockSize);
}

void Aes128::encryptCbc(const uint8_t iv[kBlockSize], const uint8_t *in, uint8_t *out, size_t size) const
{
    uint8_t chain[kBlockSize];
    std::memcpy(chain, iv, kBlockSize);
    // Only whole blocks are processed, so a trailing partial block leaves its part of out
    // untouched. chain holds the previous ciphertext, so each input block is read before its
    // output block is written.
    for (size_t offset = 0; offset + kBlockSize <= size; offset += kBlockSize) {
        for (size_t i = 0; i < kBlockSize; ++i)
            chain[i] ^= in[offset + i];
        encryptBlock(chain, chain);
        std::memcpy(out + offset, chain, kBlockSize);
    }
}

void Aes128::decryptCbc(const uint8_t iv[kBlockSize], const uint8_t *in, uint8_t *out, size_t size) const
{
    uint8_t chain[kBlockSize], block[kBlockSize], plain[kBlockSize];
    std::memcpy(chain, iv, kBlockSize);
    for (size_t offset = 0; offset + kBlockSize <= size; offset += kBlockSize) {
        std::memcpy(block, in + offset, kBlockSize);  // in and out may be the same
        decryptBlock(block, plain);
        for (size_t i = 0; i < kBlockSize; ++i)
            out[offset + i] = plain[i] ^ chain[i];
        // The saved ciphertext, not out, becomes the next chain value, because out may already
        // have overwritten the input.
        std::memcpy(chain, block, kBlockSize);
    }
}

}  // namespace credentials

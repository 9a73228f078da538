#pragma once
#include <cstddef>
#include <cstdint>

namespace credentials {

// AES with a 128-bit key (FIPS-197), one expanded key per object.
class Aes128 {
public:
    static constexpr size_t kBlockSize = 16;
    static constexpr size_t kKeySize = 16;

    explicit Aes128(const uint8_t key[kKeySize]);
    ~Aes128();  // wipes the round keys

    void encryptBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const;
    void decryptBlock(const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) const;

    // CBC without padding over whole blocks (size a multiple of 16); in and out may be the same.
    void encryptCbc(const uint8_t iv[kBlockSize], const uint8_t *in, uint8_t *out, size_t size) const;
    void decryptCbc(const uint8_t iv[kBlockSize], const uint8_t *in, uint8_t *out, size_t size) const;

private:
    static constexpr int kRounds = 10;
    uint8_t roundKeys_[(kRounds + 1) * kBlockSize];
};

}  // namespace credentials

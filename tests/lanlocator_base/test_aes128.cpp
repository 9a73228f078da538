/*
 * Runs known-answer checks of Aes128. Each block case builds a cipher from a hex key, checks that
 * encrypting the plain block gives the expected cipher block, and checks that decrypting it gives
 * the plain block back. The CBC test encrypts and decrypts a four-block buffer in place with one
 * IV and compares each result with the expected bytes.
 */
#include "lanlocator/credentials/aes128.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using credentials::Aes128;

namespace {

// Parses two hex digits per byte; the loop condition drops a trailing odd digit, so "abc" gives
// only {0xab}.
std::vector<uint8_t> bytes(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

TEST(Aes128, MatchesTheFips197Examples)
{
    struct {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},  // C.1
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},  // B
    };
    for (const auto &c : cases) {
        // The temporary key vector lives only until the end of this statement.
        const Aes128 aes(bytes(c.key).data());
        uint8_t out[16], back[16];
        aes.encryptBlock(bytes(c.plain).data(), out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 16), bytes(c.cipher)) << c.key;
        aes.decryptBlock(out, back);
        EXPECT_EQ(std::vector<uint8_t>(back, back + 16), bytes(c.plain));
    }
}

TEST(Aes128, CbcMatchesSp80038aF21InPlace)
{
    const auto key = bytes("2b7e151628aed2a6abf7158809cf4f3c");
    const auto iv = bytes("000102030405060708090a0b0c0d0e0f");
    const auto plain = bytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                             "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const auto cipher = bytes("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                              "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    const Aes128 aes(key.data());
    std::vector<uint8_t> data = plain;
    // The same pointer is passed as input and output to test in-place operation; 64 bytes make
    // four 16-byte blocks chained from iv.
    aes.encryptCbc(iv.data(), data.data(), data.data(), data.size());
    EXPECT_EQ(data, cipher);
    // Decrypting with the same iv must undo the chain block for block and restore the plain text
    // exactly.
    aes.decryptCbc(iv.data(), data.data(), data.data(), data.size());
    EXPECT_EQ(data, plain);
}

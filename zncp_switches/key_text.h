#pragma once
#include <cstdint>

namespace zncph {

inline constexpr unsigned kKeyBytes = 16;
inline constexpr unsigned kKeyTextBytes = 24;  // buffer size of the key text in a device record

// Decodes a device key text (up to 22 characters of a 62-letter alphabet, four characters
// per three bytes, least significant first) into 16 bytes. Stops at the first group with a
// character outside the alphabet; bytes not reached keep their content.
// Returns 16 when the whole key was decoded, else 0.
int decodeKeyText(const char (&text)[kKeyTextBytes], uint8_t (&key)[kKeyBytes]);

}  // namespace zncph

#pragma once
#include <cstdint>

namespace zncph {

// Tag values are little-endian: the first byte is the least significant.
inline uint32_t readLe32(const unsigned char *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace zncph

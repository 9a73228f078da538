/*
 * Computes a table-driven, reflected CRC-32 style checksum over a byte range. The 256-entry table
 * is filled once, through std::call_once, before the first checksum, so concurrent first callers
 * never read it half filled.
 */
#include "boardrecovery/board_checksum.h"

#include <array>
#include <mutex>

namespace boardrecovery {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr uint32_t kInitial = 0xFFFFFFFFu;
constexpr uint32_t kFinalXor = 0xFFFFFFFFu ^ 0x55555555u;

std::array<uint32_t, 256> table;
std::once_flag tableBuilt;

void fillTable()
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (kPolynomial ^ (c >> 1)) : (c >> 1);
        table[n] = c;
    }
}

}  // namespace

void buildBoardChecksumTable()
{
    std::call_once(tableBuilt, fillTable);
}

uint32_t BoardChecksum(const uint8_t *bytes, size_t count)
{
    buildBoardChecksumTable();
    uint32_t crc = kInitial;
    for (size_t i = 0; i < count; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    // The final XOR is all ones XORed with 0x55555555, so results differ from plain CRC-32 over
    // the same bytes.
    return crc ^ kFinalXor;
}

}  // namespace boardrecovery

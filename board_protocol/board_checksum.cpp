#include "board_protocol/board_checksum.h"

#include <zlib.h>

#include <climits>

namespace boardrecovery {
namespace {

// zlib's crc32 is the IEEE 802.3 CRC-32 with init and final XOR 0xFFFFFFFF; the board's
// checksum XORs the result once more.
constexpr uint32_t kBoardXor = 0x55555555u;

}  // namespace

void buildBoardChecksumTable()
{
    // zlib builds its tables at compile time; asking for them keeps the documented order.
    (void)get_crc_table();
}

uint32_t BoardChecksum(const uint8_t *bytes, size_t count)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (count > 0) {
        uInt chunk = count > UINT_MAX ? UINT_MAX : uInt(count);
        crc = crc32(crc, bytes, chunk);
        bytes += chunk;
        count -= chunk;
    }
    return uint32_t(crc) ^ kBoardXor;
}

}  // namespace boardrecovery

#pragma once
#include <cstddef>
#include <cstdint>

namespace boardrecovery {

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, init and final XOR 0xFFFFFFFF) further XORed
// with 0x55555555. "123456789" gives 0x9EA16C73.
uint32_t BoardChecksum(const uint8_t *bytes, size_t count);

// Readies the lookup table; jobs call it before their first packet. The table is ready before
// first use in any case, so calling it is only about doing the work up front.
void buildBoardChecksumTable();

}  // namespace boardrecovery

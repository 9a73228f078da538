#pragma once
#include <cstdint>
#include <string>

#include "board_protocol/board_packet.h"

namespace boardrecovery {

// Text of a board result code (a reply's status with its param1/param2); empty for codes
// without a text. The processor code decides which base counts as AM29 in status 22.
std::string resultText(const BoardPacket &reply, int processorCode);

// Flash status of statuses 14 and 22; "???" for unknown codes.
std::string flashStatusText(uint32_t code);

// NAND error of status 19, in parentheses.
std::string nandErrorText(uint32_t code);

// Eight and two upper-case hexadecimal digits.
std::string hex8(uint32_t value);
std::string hex2(unsigned value);

}  // namespace boardrecovery

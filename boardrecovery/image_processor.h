#pragma once
#include <cstdint>
#include <string>

namespace boardrecovery {

// The processors an image file's name says it is built for: bit 1 for "6713", bit 2 for "6412",
// bit 3 for "6424" (bit n for processor code n).
uint32_t processorMaskOf(const std::string &path);

// A name that names no processor fits every board; one that names any other processor than
// the board's does not.
bool nameFitsProcessor(uint32_t mask, int processorType);

}  // namespace boardrecovery

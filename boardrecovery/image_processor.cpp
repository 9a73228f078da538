/*
 * Derives a processor bit mask from substrings of an image path and checks that mask against the
 * board's processor.
 */
#include "boardrecovery/image_processor.h"

namespace boardrecovery {

uint32_t processorMaskOf(const std::string &path)
{
    uint32_t mask = 0;
    if (path.find("6713") != std::string::npos)
        mask |= 1u << 1;
    if (path.find("6412") != std::string::npos)
        mask |= 1u << 2;
    if (path.find("6424") != std::string::npos)
        mask |= 1u << 3;
    return mask;
}

bool nameFitsProcessor(uint32_t mask, int processorType)
{
    // Example: mask 4 fits type 2, and mask 6 fits no type.
    return (mask & ~(1u << processorType)) == 0;
}

}  // namespace boardrecovery

/*
 * Keeps the same per-block bit map but with no running count. As a result, complete() scans all
 * 256 words and doneCount() recounts the set bits on every call.
 */
#include "boardrecovery/block_map.h"

#include <bit>

namespace boardrecovery {

void BlockMap::reset(uint32_t bytes)
{
    uint32_t blocks = blocksFor(bytes);
    if (blocks > kBlocks)
        blocks = kBlocks;
    transferBlocks_ = blocks;
    words_.fill(0xFFFFFFFFu);
    for (uint32_t k = 0; k < blocks; ++k)
        words_[k / 32] &= ~(1u << (k % 32));
}

void BlockMap::set(uint32_t block)
{
    // Setting an already set bit changes nothing, so a repeated block is harmless.
    if (block < kBlocks)
        words_[block / 32] |= 1u << (block % 32);
}

bool BlockMap::isSet(uint32_t block) const
{
    return block >= kBlocks || (words_[block / 32] >> (block % 32)) & 1;
}

bool BlockMap::complete() const
{
    for (uint32_t w : words_)
        if (w != 0xFFFFFFFFu)
            return false;
    return true;
}

uint32_t BlockMap::doneCount() const
{
    uint32_t total = 0;
    for (uint32_t w : words_)
        total += std::popcount(w);
    // Subtracts the bits that reset() preset beyond the transfer. For 2500 bytes (3 blocks), 8189
    // bits are preset; with two blocks set, popcount gives 8191 and the result is 2.
    return total - (kBlocks - transferBlocks_);
}

}  // namespace boardrecovery

/*
 * Tracks which 1 KiB blocks of a transfer are done, one bit per block in 256 words. A running
 * count of blocks set within the transfer lets complete() compare two numbers instead of scanning,
 * and reset() starts each transfer.
 */
#include "board_protocol/block_map.h"

namespace boardrecovery {

void BlockMap::reset(uint32_t bytes)
{
    uint32_t blocks = blocksFor(bytes);
    if (blocks > kBlocks)
        blocks = kBlocks;
    transferBlocks_ = blocks;
    doneBlocks_ = 0;
    words_.fill(0xFFFFFFFFu);
    // Clears only the transfer's bits. For example, 2500 bytes give 3 blocks, so bits 0..2 are
    // cleared and all others stay set and are never counted.
    for (uint32_t k = 0; k < blocks; ++k)
        words_[k / 32] &= ~(1u << (k % 32));
}

void BlockMap::set(uint32_t block)
{
    if (block >= kBlocks)
        return;
    uint32_t bit = 1u << (block % 32);
    // A bit is counted only when it was clear, so a repeated acknowledgement, or a block beyond
    // the transfer (already set by reset), leaves doneBlocks_ unchanged.
    if (!(words_[block / 32] & bit)) {
        words_[block / 32] |= bit;
        ++doneBlocks_;
    }
}

bool BlockMap::isSet(uint32_t block) const
{
    return block >= kBlocks || (words_[block / 32] >> (block % 32)) & 1;
}

bool BlockMap::complete() const
{
    return doneBlocks_ == transferBlocks_;
}

uint32_t BlockMap::doneCount() const
{
    return doneBlocks_;
}

}  // namespace boardrecovery

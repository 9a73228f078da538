#pragma once
#include <array>
#include <cstdint>

namespace boardrecovery {

// One bit per 1 KiB block of a transfer of at most 8 MiB: 0 while the block is still to be
// sent or received, 1 when it is done or lies beyond the transfer.
class BlockMap {
public:
    static constexpr uint32_t kBlockSize = 1024;
    static constexpr uint32_t kBlocks = 8192;

    // Clears the bits of blocks 0 .. ceil(bytes / 1024) - 1 and sets all others.
    void reset(uint32_t bytes);
    void set(uint32_t block);
    bool isSet(uint32_t block) const;
    bool complete() const;
    uint32_t doneCount() const;  // set bits within the transfer
    uint32_t blockCount() const { return transferBlocks_; }

    static uint32_t blocksFor(uint32_t bytes) { return (bytes + kBlockSize - 1) / kBlockSize; }

private:
    std::array<uint32_t, kBlocks / 32> words_{};
    uint32_t transferBlocks_ = 0;
    // Kept as bits are set: every acknowledgement asks whether the map is complete.
    uint32_t doneBlocks_ = 0;
};

}  // namespace boardrecovery

// CBaseIoBuffer: one writer and one reader thread move 1 GiB in 1 KiB blocks.
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qscrt/qscrt.h"

namespace {

constexpr uint32_t kBlock = 1024;
constexpr uint64_t kTotal = 1ull << 30;
constexpr uint32_t kRing = 1u << 20;
constexpr double kGoalGBps = 2.0;

// Pause hint only, with no yield, so both sides spin while waiting.
inline void relax()
{
    __builtin_ia32_pause();
}

} // namespace

int main()
{
    CBaseIoBuffer ring(kRing);
    const uint64_t blocks = kTotal / kBlock;
    std::vector<uint8_t> source(kBlock), sink(kBlock);
    for (uint32_t i = 0; i < kBlock; ++i)
        source[i] = uint8_t(i);
    uint64_t write_waits = 0, read_waits = 0, checksum = 0;

    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (uint64_t n = 0; n < blocks;) {
            // No previous block is passed, so each block is reserved on its own and committed
            // alone below.
            void *block = ring.WriteBlock(nullptr, kBlock);
            if (!block) {
                ++write_waits;
                relax();
                continue;
            }
            memcpy(block, source.data(), kBlock);
            // Low byte of the block's sequence number, checked by the reader.
            static_cast<uint8_t *>(block)[0] = uint8_t(n);
            ring.WriteBlockCommit(block);
            ++n;
        }
    });
    for (uint64_t n = 0; n < blocks;) {
        uint32_t length;
        // No previous block is passed, so each block is read and freed alone.
        void *block = ring.ReadBlock(nullptr, &length);
        if (!block) {
            ++read_waits;
            relax();
            continue;
        }
        memcpy(sink.data(), block, length);
        // Counts blocks whose stamp disagrees with the reader's own count n.
        checksum += sink[0] == uint8_t(n) ? 0 : 1;
        ring.ReadBlockFree(block);
        ++n;
    }
    writer.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Decimal GB: 2^30 bytes divided by seconds and by 1e9.
    double gbps = double(kTotal) / seconds / 1e9;

    printf("CBaseIoBuffer, one writer and one reader thread, 1 GiB in 1 KiB blocks through a "
           "1 MiB ring (both sides copy each block)\n\n");
    printf("| moved | time s | GB/s | goal | blocks out of order | writer waits | reader waits |\n");
    printf("|---|---|---|---|---|---|---|\n");
    printf("| 1 GiB | %.3f | %.2f | > %.0f GB/s %s | %llu | %llu | %llu |\n", seconds, gbps, kGoalGBps,
           gbps > kGoalGBps ? "met" : "missed", (unsigned long long)checksum,
           (unsigned long long)write_waits, (unsigned long long)read_waits);
    // Any out-of-order block makes the exit status 1.
    return checksum == 0 ? 0 : 1;
}

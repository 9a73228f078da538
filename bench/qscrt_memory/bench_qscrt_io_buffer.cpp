// CBaseIoBuffer: one writer and one reader thread move 1 GiB in 1 KiB blocks.
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qscrt/qscrt.h"

namespace {

constexpr uint32_t kBlock = 1024;
// 1 GiB in 1 KiB blocks is 1048576 blocks. The 1 MiB ring holds at most 1024 of them at once.
constexpr uint64_t kTotal = 1ull << 30;
constexpr uint32_t kRing = 1u << 20;
constexpr double kGoalGBps = 2.0;

constexpr int kSpinsBeforeYield = 64;

// Spin briefly, then give the processor to the other side.
inline void relax(int &spins)
{
    // Calls with spins 1 to 63 pause. The 64th yields and restarts the count, so waits alternate
    // 63 pauses with one yield.
    if (++spins < kSpinsBeforeYield) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        __asm__ __volatile__("yield");
#endif
    } else {
        spins = 0;
        sched_yield();
    }
}

struct result {
    double seconds;
    // out_of_order counts blocks whose stamped byte did not match the reader's position.
    uint64_t out_of_order, write_waits, read_waits;
};

// batch: blocks reserved (or read) before one commit (or free).
result run(uint32_t batch)
{
    CBaseIoBuffer ring(kRing);
    const uint64_t blocks = kTotal / kBlock;
    std::vector<uint8_t> source(kBlock), sink(kBlock);
    for (uint32_t i = 0; i < kBlock; ++i)
        source[i] = uint8_t(i);
    uint64_t write_waits = 0, read_waits = 0, checksum = 0;

    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        int spins = 0;
        for (uint64_t n = 0; n < blocks;) {
            // Reserve a batch of blocks one after the other, then publish them at once.
            void *last = nullptr;
            uint32_t reserved = 0;
            while (reserved < batch && n + reserved < blocks) {
                // Passes the previous block reserved in this batch, or nullptr for the first. A
                // null result ends the batch early.
                void *block = ring.WriteBlock(last, kBlock);
                if (!block)
                    break;
                memcpy(block, source.data(), kBlock);
                // Stamps the low byte of the block's sequence number so the reader can check
                // order.
                static_cast<uint8_t *>(block)[0] = uint8_t(n + reserved);
                last = block;
                ++reserved;
            }
            // Nothing was reserved, so wait and retry. A partial batch is still committed.
            if (!last) {
                ++write_waits;
                relax(spins);
                continue;
            }
            ring.WriteBlockCommit(last);
            n += reserved;
        }
    });
    int spins = 0;
    for (uint64_t n = 0; n < blocks;) {
        void *last = nullptr;
        uint32_t taken = 0;
        uint32_t length;
        while (taken < batch) {
            // Chains from the previous block read in this batch. A null result ends the batch.
            void *block = ring.ReadBlock(last, &length);
            if (!block)
                break;
            memcpy(sink.data(), block, length);
            // Adds 1 when the stamp disagrees with n + taken, the reader's own count.
            checksum += sink[0] == uint8_t(n + taken) ? 0 : 1;
            last = block;
            ++taken;
        }
        if (!last) {
            ++read_waits;
            relax(spins);
            continue;
        }
        // Freeing the last block releases the whole batch read before it.
        ring.ReadBlockFree(last);
        n += taken;
    }
    writer.join();
    // Timed on the main thread from before the writer starts to after it joins.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, checksum, write_waits, read_waits};
}

}  // namespace

int main()
{
    printf("CBaseIoBuffer, one writer and one reader thread, 1 GiB in 1 KiB blocks through a "
           "1 MiB ring (both sides copy each block)\n\n");
    printf("| blocks per commit/free | time s | GB/s | goal | blocks out of order | writer waits | reader "
           "waits |\n");
    printf("|---|---|---|---|---|---|---|\n");
    uint64_t faults = 0;
    for (uint32_t batch : {1u, 16u}) {
        result r = run(batch);
        // Decimal GB: 2^30 bytes in 0.5 s gives 2.15 GB/s.
        double gbps = double(kTotal) / r.seconds / 1e9;
        printf("| %u | %.3f | %.2f | > %.0f GB/s %s | %llu | %llu | %llu |\n", batch, r.seconds, gbps,
               kGoalGBps, gbps > kGoalGBps ? "met" : "missed", (unsigned long long)r.out_of_order,
               (unsigned long long)r.write_waits, (unsigned long long)r.read_waits);
        faults += r.out_of_order;
    }
    // Any out-of-order block in either batch size makes the exit status 1.
    return faults == 0 ? 0 : 1;
}

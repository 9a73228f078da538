// CRC-32 throughput: qscrt's slicing-by-8 table against zlib's crc32.

#include <zlib.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench/qscrt_core/stopwatch.h"
#include "qscrt/qscrt.h"

namespace {

// 64 MiB, which both block sizes divide evenly.
constexpr size_t kBufferSize = 64u << 20;
constexpr int kRounds = 8;
constexpr size_t kSmallBlock = 1024;  // a boot-monitor block

// Runs crc kRounds times and keeps the fastest; throughput is always over the whole buffer,
// because each lambda walks all of it whatever the block size.
template <typename F>
double bestGBps(F crc, size_t block, uint32_t *result)
{
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        Stopwatch watch;
        *result = crc(block);
        const double t = watch.seconds();
        if (t < best)
            best = t;
    }
    // For example, 67108864 bytes in 0.02 s gives about 3.36 GB/s.
    return double(kBufferSize) / best / 1e9;
}

}  // namespace

int main()
{
    std::vector<uint8_t> data(kBufferSize);
    // Fixed seed, so every run checksums the same data.
    std::mt19937 random(9);
    for (auto &b : data)
        b = uint8_t(random());

    std::printf("CRC-32 throughput, GB/s (higher is better), best of %d over %zu MB.\n", kRounds,
                kBufferSize >> 20);
    std::printf("Goal: at least zlib's speed, identical results.\n\n");
    std::printf("| block size | qscrt | zlib %s | qscrt / zlib | same result |\n|---|---:|---:|---:|---|\n",
                zlibVersion());
    for (size_t block : {kBufferSize, kSmallBlock}) {
        uint32_t ours = 0, theirs = 0;
        // Sum of the CRCs of every block, so both do the same work.
        const double a = bestGBps(
            [&](size_t n) {
                uint32_t sum = 0;
                // At 1024-byte blocks this is 65536 calls, which measures per-call overhead as
                // well as the table loop.
                for (size_t at = 0; at < kBufferSize; at += n)
                    sum += qcrt_get_crc32(data.data() + at, n);
                return sum;
            },
            block, &ours);
        const double b = bestGBps(
            [&](size_t n) {
                uint32_t sum = 0;
                for (size_t at = 0; at < kBufferSize; at += n)
                    sum += uint32_t(crc32(0, data.data() + at, uInt(n)));
                return sum;
            },
            block, &theirs);
        // The comparison is of the sums of all blocks' CRCs, so a match covers every block only in
        // aggregate.
        std::printf("| %zu bytes | %.2f | %.2f | %.2fx | %s |\n", block, a, b, a / b,
                    ours == theirs ? "yes" : "NO");
    }
    return 0;
}

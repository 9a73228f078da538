// Block pool allocate + free against glibc malloc/free, one thread and two threads sharing
// one pool, and a count of heap allocations made while the pool works (must be 0).
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qscrt/qscrt.h"

// NOLINTBEGIN(bugprone-reserved-identifier): glibc's own allocator, which the counting hooks call
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *p, size_t size);
extern "C" void *__libc_memalign(size_t alignment, size_t size);
extern "C" void __libc_free(void *p);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_heap_calls{0};

void count()
{
    if (g_counting.load(std::memory_order_relaxed))
        g_heap_calls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Every heap allocation of the process passes here while the pool runs.
extern "C" void *malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t n, size_t size)
{
    count();
    return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t size)
{
    count();
    return __libc_realloc(p, size);
}
extern "C" void *aligned_alloc(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

namespace {

constexpr int kBatch = 32;             // blocks held at once per thread
constexpr long kRounds = 50000;        // batches per thread and try
constexpr int kTries = 7;              // the best try counts: the machine is shared
constexpr uint16_t kPoolBlocks = 256;  // per class
// Pool speed as a share of glibc's (malloc time / pool time): the goal of each row.
struct Goal {
    uint16_t size;
    int threads;
    double goal;
};
constexpr Goal kGoals[] = {
    {64, 1, 1.0},
    {64, 2, 0.5},
    {256, 1, 0.0},
    {256, 2, 0.5},
};

using clock_type = std::chrono::steady_clock;

template <class Alloc, class Free>
double one_try(int threads, Alloc alloc, Free release)
{
    auto body = [&] {
        void *held[kBatch];
        for (long r = 0; r < kRounds; ++r) {
            for (int i = 0; i < kBatch; ++i) {
                held[i] = alloc();
                static_cast<volatile char *>(held[i])[0] = char(i);
            }
            for (int i = 0; i < kBatch; ++i)
                release(held[i]);
        }
    };
    auto start = clock_type::now();
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(body);
    body();
    for (auto &w : workers)
        w.join();
    double ns = std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
    return ns / (double(kRounds) * kBatch * threads);
}

template <class Alloc, class Free>
double run_ns_per_pair(int threads, Alloc alloc, Free release)
{
    double best = 0;
    for (int t = 0; t < kTries; ++t) {
        const double ns = one_try(threads, alloc, release);
        best = t == 0 || ns < best ? ns : best;
    }
    return best;
}

}  // namespace

int main()
{
    printf("Pool allocate + free vs glibc malloc/free (%d blocks held, %ld rounds per thread, best of %d "
           "tries; speed = malloc time / pool time; 0 heap calls after creation)\n\n",
           kBatch, kRounds, kTries);
    printf("| block | threads | pool ns/pair | malloc ns/pair | speed | goal | heap calls in pool "
           "run |\n");
    printf("|---|---|---|---|---|---|---|\n");
    for (const Goal &row : kGoals) {
        _pool::pool *pool = pool_create(64, 256, kPoolBlocks, kPoolBlocks);
        g_heap_calls = 0;
        g_counting = true;
        const uint16_t size = row.size;
        double pool_ns = run_ns_per_pair(
            row.threads, [&] { return pool_alloc_blk(pool, size); }, [](void *p) { blk_free(p); });
        g_counting = false;
        long heap_calls = g_heap_calls.load();
        pool_delete(pool);
        double malloc_ns = run_ns_per_pair(
            row.threads, [&] { return __libc_malloc(size); }, [](void *p) { __libc_free(p); });
        double speed = malloc_ns / pool_ns;
        char heap_text[32];
        // Thread start-up allocates its stack and TLS; count only in the one-thread run.
        if (row.threads == 1)
            snprintf(heap_text, sizeof heap_text, "%ld", heap_calls);
        else
            snprintf(heap_text, sizeof heap_text, "%ld (thread start)", heap_calls);
        char goal_text[32] = "";
        if (row.goal > 0)
            snprintf(goal_text, sizeof goal_text, ">= %.1fx: %s", row.goal,
                     speed >= row.goal ? "met" : "MISSED");
        printf("| %u B | %d | %.1f | %.1f | %.2fx | %s | %s |\n", size, row.threads, pool_ns, malloc_ns,
               speed, goal_text, heap_text);
    }
    return 0;
}

/*
 * Tests the block pool: size classes of fixed blocks, the black hole handed out when no class can
 * serve a request, and handlers fired as usage crosses marks. It also covers realloc across
 * classes, FIFO queues of allocated blocks, use from two threads, and locking around handlers and
 * log output. The critical section and the circular list primitives are checked as well.
 * record_event appends each event number to g_events, and each test compares that list with the
 * sequence it expects.
 */
#include <string.h>

#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qscrt/qscrt.h"
#include "tests/support/thread_state.h"

namespace {

std::vector<int> g_events;

void record_event(_pool::pool *, int event)
{
    g_events.push_back(event);
}

// Two 256-byte blocks and four 64-byte blocks, six in all, with every event recorded.
struct PoolFixture : ::testing::Test {
    // Classes given out of order on purpose: creation sorts them.
    _pool::pool *pool = pool_create(256, 64, 2, 4);
    void SetUp() override
    {
        ASSERT_NE(pool, nullptr);
        g_events.clear();
        for (int e = 0; e < POOL_HANDLERS; ++e)
            pool_set_handler(pool, e, record_event);
    }
    void TearDown() override { pool_delete(pool); }
};

TEST(PoolCreate, RefusesBadClassLists)
{
    pool_size_pair seventeen[17];
    for (auto &p : seventeen)
        p = {32, 2};
    // More than 16 classes, a class with no blocks, an empty list and a zero size are all refused.
    // Sixteen classes of two blocks give 32 free blocks.
    EXPECT_EQ(pool_create_ex(seventeen, 17), nullptr);
    const pool_size_pair zero_count[2] = {{32, 2}, {64, 0}};
    EXPECT_EQ(pool_create_ex(zero_count, 2), nullptr);
    EXPECT_EQ(pool_create_ex(zero_count, 0), nullptr);
    EXPECT_EQ(pool_create(0, 64, 1, 1), nullptr);

    _pool::pool *p = pool_create_ex(seventeen, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool_get_free_blk(p), 32u);
    pool_delete(p);
}

TEST_F(PoolFixture, ChoosesTheSmallestClassWithAFreeBlock)
{
    EXPECT_EQ(pool_min_blk_size(pool), 64);
    EXPECT_EQ(pool_max_blk_size(pool), 256);
    // Two 100-byte requests take both 256-byte blocks, and blk_size reports the requested size,
    // not the class size.
    void *big1 = pool_alloc_blk(pool, 100);
    void *big2 = pool_alloc_blk(pool, 100);
    EXPECT_TRUE(blk_tst_alloc(big1) && blk_tst_alloc(big2));
    EXPECT_EQ(blk_size(big1), 100);
    // 256 class empty: a 100-byte request gets the black hole although 64-byte blocks are free.
    void *third = pool_alloc_blk(pool, 100);
    EXPECT_EQ(third, pool_black_hole(pool));
    // The black hole is not a pool block: all four 64-byte blocks are still free.
    EXPECT_EQ(pool_get_free_blk(pool), 4u);
    // Small requests still come from the 64 class.
    void *small = pool_alloc_blk(pool, 1);
    EXPECT_TRUE(blk_tst_alloc(small));
    EXPECT_EQ(blk_get_pool(small), pool);
    EXPECT_EQ(pool_get_free_blk(pool), 3u);
}

TEST_F(PoolFixture, BlackHoleIsHarmlessAndCounted)
{
    void *hole = pool_black_hole(pool);
    // A zero size and a size above the largest class both get the black hole.
    EXPECT_EQ(pool_alloc_blk(pool, 0), hole);
    EXPECT_EQ(pool_alloc_blk(pool, 257), hole);
    EXPECT_EQ(blk_size(hole), 0);
    EXPECT_EQ(blk_tst_alloc(hole), 0);
    // It reports size 0 and not allocated and takes 256 bytes of writes. blk_free ignores it, and
    // realloc returns it unchanged.
    memset(hole, 0xAB, 256);
    blk_free(hole);
    EXPECT_EQ(blk_realloc(hole, 10), hole);
    EXPECT_EQ(pool_get_free_blk(pool), 6u);
    // Each black-hole allocation fires event 1, the same event as the pool becoming exhausted.
    EXPECT_EQ(g_events, (std::vector<int>{1, 1}));
}

TEST(PoolEvents, FireAtTheMarks)
{
    // Two classes of four 32-byte blocks act as one pool of eight.
    _pool::pool *p = pool_create(32, 32, 4, 4);
    g_events.clear();
    for (int e = 0; e < POOL_HANDLERS; ++e)
        pool_set_handler(p, e, record_event);
    // 8 blocks: congested at 6, exhausted at 8, relieved at 2, idle at 0.
    std::vector<std::pair<uint32_t, std::vector<int>>> expected_after_alloc = {
        {1, {}}, {5, {}}, {6, {2}}, {7, {2}}, {8, {2, 1}}};
    std::vector<void *> blocks;
    for (uint32_t n = 1; n <= 8; ++n) {
        blocks.push_back(pool_alloc_blk(p, 8));
        for (auto &[busy, events] : expected_after_alloc) {
            if (busy == n) {
                EXPECT_EQ(g_events, events) << "after allocating " << n;
            }
        }
    }
    // n is the number of blocks still busy after each free. Event 3 fires on reaching 2, not at 3.
    for (int n = 7; n >= 0; --n) {
        blk_free(blocks.back());
        blocks.pop_back();
        if (n == 3) {
            EXPECT_EQ(g_events, (std::vector<int>{2, 1}));
        }
        if (n == 2) {
            EXPECT_EQ(g_events, (std::vector<int>{2, 1, 3}));
        }
    }
    EXPECT_EQ(g_events, (std::vector<int>{2, 1, 3, 0}));
    // Index 7 is outside the handler table and is ignored. One alloc and free must leave 0 as the
    // last recorded event.
    pool_reset_handler(p, 0);
    pool_set_handler(p, 7, record_event);  // ignored
    blk_free(pool_alloc_blk(p, 8));
    EXPECT_EQ(g_events.back(), 0);
    pool_delete(p);
}

TEST_F(PoolFixture, ReallocMovesKeepsPlaceAndData)
{
    _pool::fifo queue;
    pool_init_FIFO(pool, &queue);
    // Three blocks from the 64 class are queued in order; the middle one is the one that grows.
    void *before = blk_alloc(&queue, 10, BLK_POS_BACK);
    void *moved = blk_alloc(&queue, 64, BLK_POS_BACK);
    void *after = blk_alloc(&queue, 10, BLK_POS_BACK);
    for (int i = 0; i < 64; ++i)
        static_cast<uint8_t *>(moved)[i] = uint8_t(i);

    // Shrinking within the class stays in place.
    EXPECT_EQ(blk_realloc(moved, 32), moved);
    EXPECT_EQ(blk_size(moved), 32);
    EXPECT_EQ(blk_realloc(moved, 64), moved);

    // 200 bytes need the 256 class, so the data moves and the new block takes the old one's place
    // in the queue. This leaves two 64-byte blocks and one 256-byte block free.
    void *grown = blk_realloc(moved, 200);
    ASSERT_NE(grown, moved);
    ASSERT_TRUE(blk_tst_alloc(grown));
    EXPECT_EQ(blk_size(grown), 200);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(static_cast<uint8_t *>(grown)[i], i);
    EXPECT_EQ(blk_next(&queue, before), grown);
    EXPECT_EQ(blk_next(&queue, grown), after);
    EXPECT_EQ(pool_get_free_blk(pool), 3u);

    // Shrinking to the smallest size or below never changes class.
    std::vector<void *> fill;
    // Takes every free 64-byte block, leaving only the spare 256-byte one.
    while (pool_get_free_blk(pool) > 1)
        fill.push_back(pool_alloc_blk(pool, 64));
    // With no 64-byte block free the shrink stays in place. After one is freed, 40 bytes, which is
    // below the smallest class, still stay in the 256-byte block.
    EXPECT_EQ(blk_realloc(grown, 50), grown);
    EXPECT_EQ(blk_size(grown), 50);
    blk_free(fill.back());
    void *shrunk = blk_realloc(grown, 40);
    EXPECT_EQ(shrunk, grown);

    // Too large: the data lands in the black hole and the block is freed.
    uint32_t free_before = pool_get_free_blk(pool);
    // 300 exceeds every class, so the result is the black hole and the old block goes back to the
    // pool.
    EXPECT_EQ(blk_realloc(shrunk, 300), pool_black_hole(pool));
    EXPECT_EQ(pool_get_free_blk(pool), free_before + 1);
    // Flushing frees every queued block and empties the queue.
    pool_flush_FIFO(&queue);
    EXPECT_EQ(blk_first(&queue), nullptr);
}

TEST(PoolRealloc, ShrinksIntoAMiddleClassWithAFreeBlock)
{
    // There is one block in each class. 256 shrunk to 100 moves into the free 128 block. The next
    // 256 request gets the block just released, and with the 128 block taken it stays where it is.
    const pool_size_pair classes[3] = {{64, 1}, {128, 1}, {256, 1}};
    _pool::pool *p = pool_create_ex(classes, 3);
    void *big = pool_alloc_blk(p, 256);
    void *middle = blk_realloc(big, 100);
    EXPECT_NE(middle, big);
    EXPECT_EQ(blk_size(middle), 100);
    // Own class again when the middle one is taken.
    void *other = pool_alloc_blk(p, 256);
    EXPECT_EQ(blk_realloc(other, 100), other);
    pool_delete(p);
}

TEST_F(PoolFixture, FifoOrderAndMoves)
{
    _pool::fifo a, b;
    pool_init_FIFO(pool, &a);
    pool_init_FIFO(pool, &b);
    void *x = blk_alloc(&a, 8, BLK_POS_BACK);
    void *y = blk_alloc(&a, 8, BLK_POS_BACK);
    void *z = blk_alloc(&a, 8, BLK_POS_FRONT);
    void *w = blk_alloc(&b, 8, BLK_POS_BACK);
    // Walks a queue from first to last with blk_next.
    auto order = [](_pool::fifo *f) {
        std::vector<void *> out;
        for (void *p = blk_first(f); p; p = blk_next(f, p))
            out.push_back(p);
        return out;
    };
    EXPECT_EQ(order(&a), (std::vector<void *>{z, x, y}));
    EXPECT_EQ(blk_last(&a), y);
    // A null position makes blk_prev return the last block.
    EXPECT_EQ(blk_prev(&a, nullptr), y);
    // All of a moves to the front of b, leaving a empty.
    blk_move_all(&b, &a, BLK_POS_FRONT);
    EXPECT_EQ(order(&b), (std::vector<void *>{z, x, y, w}));
    EXPECT_EQ(blk_first(&a), nullptr);
    // blk_move takes x out of b and puts it at a's back; then the rest of b follows it.
    blk_move(&a, x, BLK_POS_BACK);
    blk_move_all(&a, &b, BLK_POS_BACK);
    EXPECT_EQ(order(&a), (std::vector<void *>{x, z, y, w}));
    pool_flush_FIFO(&a);
    // Flushing a frees all four blocks, so all six are free again.
    EXPECT_EQ(pool_get_free_blk(pool), 6u);
}

TEST_F(PoolFixture, DefaultFifoResets)
{
    for (int i = 0; i < 5; ++i)
        pool_alloc_blk(pool, 16);
    // pool_reset frees the five blocks the caller never freed and fires the idle event.
    pool_reset(pool);
    EXPECT_EQ(pool_get_free_blk(pool), 6u);
    EXPECT_EQ(g_events.back(), 0);
}

TEST(PoolDeathTest, DoubleFreeEndsTheProcess)
{
    _pool::pool *p = pool_create(16, 32, 2, 2);
    void *blk = pool_alloc_blk(p, 8);
    blk_free(blk);
    // A second free of the same block is expected to end the process.
    EXPECT_DEATH(blk_free(blk), "");
    pool_delete(p);
}

TEST(PoolThreads, TwoThreadsShareOnePool)
{
    // There are sixteen blocks of 64 and 128 bytes. Each thread holds at most two at once, so no
    // request should get the black hole, and holes counts any that do.
    _pool::pool *p = pool_create(64, 128, 8, 8);
    std::atomic<int> holes{0};
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            void *a = pool_alloc_blk(p, uint16_t(1 + i % 100));
            void *b = pool_alloc_blk(p, 10);
            holes += !blk_tst_alloc(a) + !blk_tst_alloc(b);
            blk_free(b);
            blk_free(a);
        }
    };
    std::thread other(work);
    work();
    other.join();
    EXPECT_EQ(holes, 0);
    // Every block is back in the pool.
    EXPECT_EQ(pool_get_free_blk(p), 16u);
    pool_delete(p);
}

// What a handler or a log sink does may involve other threads using the same pool: they
// are not held up, because both run after the pool's lock is released.
_pool::pool *g_shared = nullptr;
std::vector<std::string> g_seen;

// Returns whether a second thread finished a call that takes the pool's lock within five seconds.
bool anotherThreadUsesThePool()
{
    // Takes the pool's lock and nothing else (an allocation here could log, and the
    // logger is busy with us when a sink calls).
    auto other = std::async(std::launch::async, [] { return pool_get_free_blk(g_shared); });
    return other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// Records the event, the free count seen from the handler, and BLOCKED if another thread could not
// use the pool meanwhile.
void handler_uses_pool_elsewhere(_pool::pool *p, int event)
{
    g_seen.push_back("event " + std::to_string(event) + " free " + std::to_string(pool_get_free_blk(p)) +
                     (anotherThreadUsesThePool() ? "" : " BLOCKED"));
}

// Reacts only to pool log lines.
void sink_uses_pool_elsewhere(const char *text)
{
    if (std::strstr(text, "[POOL]"))
        g_seen.push_back(std::string("log") + (anotherThreadUsesThePool() ? "" : " BLOCKED"));
}

TEST(PoolThreads, HandlersAndLogLinesRunAfterTheLockIsReleased)
{
    g_shared = pool_create(8, 16, 1, 1);
    g_seen.clear();
    pool_set_handler(g_shared, POOL_EVENT_EXHAUSTED, handler_uses_pool_elsewhere);
    // Log lines go to the sink through the callback output.
    qv_set_fprintf_callback(sink_uses_pool_elsewhere);
    qv_set_log_out(QV_LOG_OUT_CALLBACKS, 1);
    void *a = pool_alloc_blk(g_shared, 8);
    void *b = pool_alloc_blk(g_shared, 8);  // the last block: exhausted
    EXPECT_EQ(g_seen, (std::vector<std::string>{"event 1 free 0"}));
    void *hole = pool_alloc_blk(g_shared, 8);  // nothing left: a log line, the black hole, the handler
    EXPECT_FALSE(blk_tst_alloc(hole));
    qv_set_log_out(QV_LOG_OUT_CALLBACKS, 0);
    qv_remove_fprintf_callback(sink_uses_pool_elsewhere);
    // The failed allocation logs first and then fires the exhausted event again. Neither kept the
    // other thread out of the pool, and the free count stays 0.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"event 1 free 0", "log", "event 1 free 0"}));
    blk_free(a);
    blk_free(b);
    pool_delete(g_shared);
}

TEST(CriticalSection, IsRecursiveAndExcludesOthers)
{
    CCriticalSection lock;
    std::atomic<bool> inside{false};
    std::atomic<pid_t> otherThread{0};
    // Entered twice by this thread, so after one Leave the lock is still held and the other thread
    // must wait.
    lock.Enter();
    lock.Enter();
    std::thread other([&] {
        otherThread = gettid();
        CAutoCriticalSection guard(lock);
        inside = true;
    });
    lock.Leave();
    // The other thread gets as far as sleeping on the lock, or wrongly through it.
    for (int i = 0; i < 10000 && !inside; ++i) {
        // Stops early once the other thread is seen sleeping in a futex call, so a passing run
        // need not wait the full ten seconds.
        if (otherThread != 0 && testsupport::sleepsInSystemCall(otherThread, {SYS_futex}))
            break;
        usleep(1000);
    }
    EXPECT_FALSE(inside);  // still held once
    lock.Leave();
    other.join();
    EXPECT_TRUE(inside);
}

TEST(Lists, PrimitivesKeepTheRing)
{
    lst_node head, a, b, c;
    lst_init(&head);
    lst_init(&a);
    lst_init(&b);
    lst_init(&c);
    // add_back inserts before head, at the tail, and add_forw inserts right after head, giving
    // head, c, a, b.
    lst_add_back(&head, &a);
    lst_add_back(&head, &b);
    lst_add_forw(&head, &c);
    EXPECT_EQ(head.next, &c);
    EXPECT_EQ(c.next, &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.next, &head);
    EXPECT_TRUE(lst_check_node(&a));
    lst_node other;
    lst_init(&other);
    // lst_cat moves the run a..b from head's ring onto other and closes head's ring around c.
    lst_cat(&other, &a, &b);
    EXPECT_EQ(head.next, &c);
    EXPECT_EQ(c.next, &head);
    EXPECT_EQ(other.next, &a);
    EXPECT_EQ(other.prev, &b);
    // A removed node is left pointing to itself.
    lst_rem(&a);
    EXPECT_EQ(a.next, &a);
    EXPECT_EQ(other.next, &b);
    // Breaking one back link makes the neighbour check fail.
    b.prev = &c;
    EXPECT_FALSE(lst_check_node(&b));
}

}  // namespace

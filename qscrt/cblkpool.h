#pragma once

// Block pools: fixed-size blocks from up to 16 size classes carved out of one allocation.
// After creation nothing is allocated. An exhausted pool never fails: it hands out its
// black hole, a shared scratch block of the largest size that belongs to no FIFO.
// Blocks live in FIFOs (block lists); every pool has a default FIFO. Every operation
// takes the pool's lock; structural faults end the process through sysdep_report_assert.
// Log lines and handlers that an operation raises run after it released the lock, in the
// thread that raised them, for the counts of that moment.
//
// Events (handler i gets the pool and i; never nested: while one runs, events are dropped):
//   0 idle (busy fell to 0), 1 exhausted (busy reached total, or the black hole was
//   handed out), 2 congested (busy >= 3/4 total or long busy >= high long mark),
//   3 relieved (busy <= total/4 and long busy <= long low mark after congestion).

#include <stdint.h>

#include "qscrt/export.h"
#include "qscrt/lst.h"

namespace _pool {  // NOLINT(bugprone-reserved-identifier): the name the exported symbols carry
class pool;

// A block list; its head links the blocks' headers.
struct fifo {
    lst_node head;
    pool *owner;
};
}  // namespace _pool

typedef void (*pool_handler)(_pool::pool *pool, int event);

struct pool_size_pair {
    uint16_t size;
    uint16_t count;
};

enum {
    POOL_MAX_CLASSES = 16,
    POOL_HANDLERS = 4,
    POOL_EVENT_IDLE = 0,
    POOL_EVENT_EXHAUSTED = 1,
    POOL_EVENT_CONGESTED = 2,
    POOL_EVENT_RELIEVED = 3,
    BLK_POS_FRONT = 0,
    BLK_POS_BACK = 1,
};

extern "C" {

// Two classes (size1 x count1, size2 x count2); null when a size or count is 0.
QSCRT_API _pool::pool *pool_create(uint16_t size1, uint16_t size2, uint16_t count1, uint16_t count2);
// 1..16 (size, count) pairs; null for 0 or more than 16 pairs, a zero size or count,
// or no memory (nothing is left allocated).
QSCRT_API _pool::pool *pool_create_ex(const pool_size_pair *pairs, unsigned npairs);
QSCRT_API void pool_delete(_pool::pool *pool);
// Frees all blocks of the default FIFO.
QSCRT_API void pool_reset(_pool::pool *pool);
// Event numbers 4 and above are ignored.
QSCRT_API void pool_set_handler(_pool::pool *pool, int event, pool_handler handler);
QSCRT_API void pool_reset_handler(_pool::pool *pool, int event);
QSCRT_API void pool_init_FIFO(_pool::pool *pool, _pool::fifo *fifo);
// Frees every block of the FIFO.
QSCRT_API void pool_flush_FIFO(_pool::fifo *fifo);
// A block of at least size bytes at the back of the default FIFO (or the black hole).
QSCRT_API void *pool_alloc_blk(_pool::pool *pool, uint16_t size);
QSCRT_API void *pool_black_hole(_pool::pool *pool);
// total - busy.
QSCRT_API uint32_t pool_get_free_blk(_pool::pool *pool);
// Largest / smallest block size, 0 without classes.
QSCRT_API uint16_t pool_max_blk_size(_pool::pool *pool);
QSCRT_API uint16_t pool_min_blk_size(_pool::pool *pool);

// A block of at least size bytes put at the back (position 1) or front of the FIFO.
QSCRT_API void *blk_alloc(_pool::fifo *fifo, uint16_t size, int position);
// The block returns to its class; freeing the black hole does nothing.
QSCRT_API void blk_free(void *data);
// The same block, a block of another class at the same FIFO place, or the black hole.
QSCRT_API void *blk_realloc(void *data, uint16_t new_size);
QSCRT_API void blk_move(_pool::fifo *fifo, void *data, int position);
// Moves every block of src, in order, to the back (1) or front of dst.
QSCRT_API void blk_move_all(_pool::fifo *dst, _pool::fifo *src, int position);
// Null when the FIFO is empty / at its end.
QSCRT_API void *blk_first(_pool::fifo *fifo);
QSCRT_API void *blk_last(_pool::fifo *fifo);
QSCRT_API void *blk_next(_pool::fifo *fifo, void *data);
QSCRT_API void *blk_prev(_pool::fifo *fifo, void *data);
// Used size; 0 for the black hole.
QSCRT_API uint16_t blk_size(void *data);
QSCRT_API _pool::pool *blk_get_pool(void *data);
// Non-zero for a real block, 0 for the black hole.
QSCRT_API int blk_tst_alloc(void *data);

}  // extern "C"

#pragma once

// Layout of pools and blocks, shared by the pool and FIFO sources only.

#include <stdint.h>

#include "qscrt/cblkpool.h"
#include "qscrt/log.h"
#include "qscrt/lst_detail.h"
#include "qscrt/recursive_lock.h"

namespace _pool {

struct size_class;

struct block {
    lst_node link;   // FIFO membership while allocated, free list while free
    uint16_t used;   // size asked for
    uint16_t state;  // catches double frees and foreign pointers
    size_class *cls;

    static constexpr uint16_t kAllocated = 0xB10C;
    static constexpr uint16_t kFree = 0xF4EE;

    void *data() { return this + 1; }
    static block *of(void *data) { return static_cast<block *>(data) - 1; }
    bool check() const;
};

struct size_class {
    lst_node free_head;
    pool *owner;
    char *first;    // first block header
    uint16_t size;  // block (data) size
    uint16_t count;
    uint32_t nfree;
    uint32_t stride;  // header + data, rounded for alignment
};

class pool {
public:
    uint32_t busy = 0;
    uint32_t busy_long = 0;
    uint32_t total = 0;
    uint32_t total_long = 0;
    uint32_t low_mark = 0;
    uint32_t high_mark = 0;
    uint32_t low_mark_long = 0;
    uint32_t high_mark_long = 0;
    bool congested = false;
    bool in_handler = false;
    unsigned nclasses = 0;
    size_class *classes = nullptr;
    void *black_hole = nullptr;
    fifo default_fifo{};
    pool_handler handlers[POOL_HANDLERS] = {};
    // Pool steps are a few list moves: a spinning lock costs less than a sleeping one.
    qscrt_detail::recursive_lock lock;
    size_class black_hole_class{};  // owner of the black hole only

    size_class *largest() { return &classes[nclasses - 1]; }
    uint16_t max_size() { return nclasses ? largest()->size : 0; }
    bool is_black_hole(const block *blk) const { return blk->cls == &black_hole_class; }

    // Takes a free block of the class (null when it has none) and counts it.
    block *take(size_class *cls);
    // Unlinks the checked block from its FIFO and returns it to its class.
    void give(block *blk);
    void fire(int event);
    void *alloc(fifo *into, uint16_t size, int position);
    void *realloc(block *blk, uint16_t size);

private:
    void counted(int delta, bool is_long);
    void *exhausted(block *old);
};

// Holds the pool's lock for a scope, without the interface's virtual calls.
class pool_guard {
public:
    explicit pool_guard(pool *p) : m_pool(p) { m_pool->lock.lock(); }
    ~pool_guard() { m_pool->lock.unlock(); }
    pool_guard(const pool_guard &) = delete;
    pool_guard &operator=(const pool_guard &) = delete;

private:
    pool *m_pool;
};

// Places a block in a FIFO (front or back).
inline void place(fifo *into, block *blk, int position)
{
    if (position == BLK_POS_BACK)
        qscrt_detail::lst_move_back(&into->head, &blk->link);
    else
        qscrt_detail::lst_move_forw(&into->head, &blk->link);
}

}  // namespace _pool

#pragma once

// Layout of pools and blocks, shared by the pool and FIFO sources only.

#include <stdint.h>

#include "qscrt/cblkpool.h"
#include "qscrt/log.h"
#include "qscrt/lst_detail.h"
#include "qscrt/pool_lock.h"

#include <atomic>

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
    // stride = odd << shift: an offset is a multiple of it when its low shift bits are 0
    // and (offset >> shift) * odd_inverse (mod 2^32) <= odd_limit. A multiply, not a division.
    uint32_t shift;
    uint32_t odd_inverse;
    uint32_t odd_limit;
};

// What an operation raised while it held the lock: log lines and handler calls, made
// once the lock is released (handlers may take their time, or take other locks).
struct deferred_work {
    static constexpr int kMax = 4;
    struct note {
        const char *format;
        unsigned a, b, c;
    };
    int events[kMax];
    pool_handler handlers[kMax];
    int nevents = 0;
    note notes[kMax];
    int nnotes = 0;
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
    // Set while raised handlers run (outside the lock); events raised meanwhile are dropped.
    std::atomic<bool> in_handler{false};
    unsigned nclasses = 0;
    size_class *classes = nullptr;
    void *black_hole = nullptr;
    fifo default_fifo{};
    pool_handler handlers[POOL_HANDLERS] = {};
    qscrt_detail::pool_lock lock;
    deferred_work *deferred = nullptr;  // the current holder's, while the lock is held
    size_class black_hole_class{};      // owner of the black hole only

    size_class *largest() { return &classes[nclasses - 1]; }
    uint16_t max_size() { return nclasses ? largest()->size : 0; }
    bool is_black_hole(const block *blk) const { return blk->cls == &black_hole_class; }

    // Takes a free block of the class (null when it has none) and counts it.
    block *take(size_class *cls);
    // Unlinks the checked block from its FIFO and returns it to its class.
    void give(block *blk);
    // Queues the event's handler for after the unlock (unless a handler is running).
    void raise(int event);
    // Queues a log line for after the unlock.
    void note(const char *format, unsigned a, unsigned b = 0, unsigned c = 0);
    void run_deferred(const deferred_work &work);
    void *alloc(fifo *into, uint16_t size, int position);
    void *realloc(block *blk, uint16_t size);

private:
    void counted(int delta, bool is_long);
    void *exhausted(block *old);
};

// Holds the pool's lock for a scope; what the scope raised runs after the unlock.
class pool_guard {
public:
    explicit pool_guard(pool *p) : pool_(p)
    {
        pool_->lock.lock();
        pool_->deferred = &work_;
    }
    ~pool_guard()
    {
        pool_->deferred = nullptr;
        pool_->lock.unlock();
        if (work_.nevents || work_.nnotes)
            pool_->run_deferred(work_);
    }
    pool_guard(const pool_guard &) = delete;
    pool_guard &operator=(const pool_guard &) = delete;

private:
    pool *pool_;
    deferred_work work_;
};

// Places a block in a FIFO (front or back).
inline void place(fifo *into, block *blk, int position)
{
    if (position == BLK_POS_BACK)
        qscrt_detail::lst_move_back(&into->head, &blk->link);
    else
        qscrt_detail::lst_move_forw(&into->head, &blk->link);
}

inline bool block::check() const
{
    const size_class *c = cls;
    if (!c || !c->first || c->count == 0)
        return false;
    const char *self = reinterpret_cast<const char *>(this);
    const char *end = c->first + size_t(c->count) * c->stride;
    if (self < c->first || self >= end)
        return false;
    const size_t offset = size_t(self - c->first);
    const bool aligned = offset >> 32 ? offset % c->stride == 0
                                      : (offset & ((size_t(1) << c->shift) - 1)) == 0 &&
                                            uint32_t(offset >> c->shift) * c->odd_inverse <= c->odd_limit;
    return aligned && used <= c->size && qscrt_detail::lst_linked_well(&link);
}

}  // namespace _pool

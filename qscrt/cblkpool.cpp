/*
 * Implements the block pools. pool_create_ex carves one 64-byte-aligned allocation into the pool
 * object, its size classes sorted by ascending size, each class's blocks and one trailing
 * black-hole block. Every allocation, free and resize runs inside a pool_guard: take and give move
 * blocks between class free lists and FIFOs, and counted turns busy counts into events that raise
 * queues for after the unlock. Requests that can't be met go through exhausted, which hands back
 * the shared black hole.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "qscrt/blkpool_detail.h"
#include "qscrt/bytes.h"

// Assertion texts and the numbers in the log lines are the pool's own; tools grep for them.
#define POOL_CHECK(expr, text) ((expr) ? (void)0 : sysdep_report_assert("cblkpool", __LINE__, text))
#define POOL_COUNT_CHECK(expr, text)                                                                         \
    ((expr) ? (void)0 : sysdep_report_assert("qscrt/cblkpool", __LINE__, text))

namespace _pool {

namespace {

// The first class starts on a 64-byte boundary and every stride is a multiple of 16, so every
// block header is 16-byte aligned.
constexpr uint32_t kBlockAlign = 16;
constexpr uint16_t kLogAllocBadSize = 475;
constexpr uint16_t kLogAllocNoFree = 492;
constexpr uint16_t kLogReallocBlackHole = 509;
constexpr uint16_t kLogReallocBadSize = 524;
constexpr uint16_t kLogReallocCantGrow = 555;
constexpr uint16_t kLogReallocCantPop = 567;

// Header plus data rounded up to 16: a 70-byte sum gives 80.
uint32_t stride_of(uint16_t size)
{
    uint32_t raw = sizeof(block) + size;
    return (raw + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
}

// Splits the stride into odd << shift and keeps what the multiple test needs.
void set_stride(size_class *cls, uint32_t stride)
{
    // Example: stride 48 is 3 << 4, so shift is 4 and odd is 3, with inverse 0xAAAAAAAB and
    // odd_limit 0x55555555. Offset 96 gives 6 * inverse = 2, within the limit; offset 112 gives 7
    // * inverse = 0xAAAAAAAD, above it, so it is rejected.
    cls->stride = stride;
    cls->shift = uint32_t(__builtin_ctz(stride));
    const uint32_t odd = stride >> cls->shift;
    uint32_t inverse = odd;  // Newton's iteration doubles the correct low bits each step
    // Any odd number is its own inverse mod 8, so 3 bits start correct; four doublings reach 48,
    // past the 32 needed.
    for (int i = 0; i < 4; ++i)
        inverse *= 2 - odd * inverse;
    cls->odd_inverse = inverse;
    // A multiple k * odd with k up to this limit maps back to k; every other value maps above it.
    cls->odd_limit = UINT32_MAX / odd;
}

// Non-zero when index a's class is larger, so bubblesort puts the indices in ascending size order.
int size_after(uint32_t a, uint32_t b, void *user)
{
    auto *pairs = static_cast<const pool_size_pair *>(user);
    return pairs[a].size > pairs[b].size;
}

}  // namespace

// Keeps the busy counts and their bounds, then raises at most one event. With total 100 (marks 25
// and 75), busy reaching 75 raises congested once. Reaching 100 raises exhausted and also marks
// the pool congested, so falling back to 99 raises nothing. Relieved comes only once busy is at
// most 25 and the long count is at most its low mark. Long means a block of the largest class.
inline void pool::counted(int delta, bool is_long)
{
    if (delta > 0) {
        POOL_CHECK(busy < total, "_Mynbusy<_Myntotal && \"pool - overflow\"");
        ++busy;
        if (is_long) {
            POOL_CHECK(busy_long < total_long, "_MynbusyLong<_MyntotalLong && \"pool - overflow - long\"");
            ++busy_long;
        }
    } else {
        POOL_CHECK(busy > 0, "_Mynbusy>0 && \"pool - underflow - general\"");
        --busy;
        if (is_long) {
            POOL_CHECK(busy_long > 0, "_MynbusyLong>0 && \"pool - underflow - long\"");
            --busy_long;
        }
    }
    POOL_COUNT_CHECK(busy <= total, "_Mynbusy<=_Myntotal");
    POOL_CHECK(busy_long <= busy, "_MynbusyLong<=_Mynbusy");

    if (busy == total) {
        congested = true;
        raise(POOL_EVENT_EXHAUSTED);
    } else if (busy == 0) {
        congested = false;
        raise(POOL_EVENT_IDLE);
    } else if (!congested && (busy >= high_mark || busy_long >= high_mark_long)) {
        congested = true;
        raise(POOL_EVENT_CONGESTED);
    } else if (congested && busy <= low_mark && busy_long <= low_mark_long) {
        congested = false;
        raise(POOL_EVENT_RELIEVED);
    }
}

void pool::raise(int event)
{
    pool_handler handler = handlers[event];
    // No handler is set while the pool is being created, the only time nothing holds the lock.
    if (!handler || !deferred)
        return;
    // The first event of an operation claims the handler slot; the operation's later
    // events go with it, in order.
    if (deferred->nevents == 0 && in_handler.exchange(true, std::memory_order_acquire))
        return;
    // An operation's events past the fourth are dropped.
    if (deferred->nevents < deferred_work::kMax) {
        deferred->handlers[deferred->nevents] = handler;
        deferred->events[deferred->nevents++] = event;
    }
}

void pool::note(const char *format, unsigned a, unsigned b, unsigned c)
{
    if (deferred && deferred->nnotes < deferred_work::kMax)
        deferred->notes[deferred->nnotes++] = {format, a, b, c};
}

// Notes print before handlers run. in_handler is cleared only when this operation queued events,
// which means its first event claimed it.
void pool::run_deferred(const deferred_work &work)
{
    for (int i = 0; i < work.nnotes; ++i)
        qv_printf(work.notes[i].format, work.notes[i].a, work.notes[i].b, work.notes[i].c);
    for (int i = 0; i < work.nevents; ++i)
        work.handlers[i](this, work.events[i]);
    if (work.nevents)
        in_handler.store(false, std::memory_order_release);
}

inline block *pool::take(size_class *cls)
{
    if (cls->nfree == 0)
        return nullptr;
    lst_node *node = cls->free_head.next;
    POOL_CHECK(node != &cls->free_head, "node!=&head && \"blist::pop() - underflow\"");
    // The cast works because link is the block's first member.
    block *blk = reinterpret_cast<block *>(node);
    // Free lists are only ever written by give(), which checked the block: its state word
    // is enough to catch a block that was written to after it was freed.
    POOL_CHECK(blk->state == block::kFree && blk->used == 0, "check() && \"bad block\"");
    qscrt_detail::lst_remove(node);
    --cls->nfree;
    blk->state = block::kAllocated;
    counted(+1, cls == largest());
    return blk;
}

void pool::give(block *blk)
{
    POOL_CHECK(blk->state == block::kAllocated, "_Blk->state==allocated && \"bad bock!\"");
    POOL_CHECK(blk->check(), "check()");
    size_class *cls = blk->cls;
    POOL_CHECK(cls->owner == this, "_Src->pool==getpool()");
    POOL_CHECK(cls->nfree < cls->count, "_Mybcount<_Mytotalcount && \"blist is full!\"");
    blk->state = block::kFree;
    blk->used = 0;
    // Last in, first out: the next allocation gets a block that is still in the cache.
    qscrt_detail::lst_move_forw(&cls->free_head, &blk->link);
    ++cls->nfree;
    counted(-1, cls == largest());
}

// The old block's contents, capped at the largest block size, move into the black hole before the
// block returns to its class. The caller keeps its data through the returned pointer, in a block
// that every exhausted request shares.
void *pool::exhausted(block *old)
{
    raise(POOL_EVENT_EXHAUSTED);
    if (old) {
        memmove(black_hole, old->data(), std::min<size_t>(old->used, max_size()));
        give(old);
    }
    return black_hole;
}

void *pool::alloc(fifo *into, uint16_t size, int position)
{
    pool_guard guard(this);
    POOL_CHECK(into->owner == this, "_Dst->pool==getpool() && \"Bad FIFO - bad pool!\"");
    POOL_CHECK(qscrt_detail::lst_linked_well(&into->head), "lst_check_node(&_Dst->head)");
    // A zero size and one above the largest class both end in the black hole, never in a null
    // return.
    if (size == 0 || size > max_size()) {
        note("\n[POOL]: %u ==> alloc(): _Size=%u, maxsize()=%u.", unsigned(kLogAllocBadSize), unsigned(size),
             unsigned(max_size()));
        return exhausted(nullptr);
    }
    // Classes are sorted, so this takes the smallest class that fits and still has a free block.
    // With classes of 64 and 256 bytes, a 100-byte request takes a 256 block, and so does a
    // 50-byte one once the 64 class is empty.
    for (unsigned i = 0; i < nclasses; ++i) {
        size_class *cls = &classes[i];
        if (cls->size < size)
            continue;
        if (block *blk = take(cls)) {
            blk->used = size;
            place(into, blk, position);
            return blk->data();
        }
    }
    note("\n[POOL]: %u ==> alloc(): no free blocks, need _Size=%u.", unsigned(kLogAllocNoFree),
         unsigned(size));
    return exhausted(nullptr);
}

void *pool::realloc(block *blk, uint16_t size)
{
    pool_guard guard(this);
    // The black hole has no class blocks or FIFO place to move, so a resize just hands it back.
    if (is_black_hole(blk)) {
        note("\n[POOL]: %u ==> realloc() BLACKHOLE: _Newsize=%u.", unsigned(kLogReallocBlackHole),
             unsigned(size));
        return black_hole;
    }
    POOL_CHECK(blk->state == block::kAllocated && blk->check(), "_Blk->check()");
    if (size == 0 || size > max_size()) {
        note("\n[POOL]: %u ==> realloc(): _Newsize=%u, maxsize()=%u.", unsigned(kLogReallocBadSize),
             unsigned(size), unsigned(max_size()));
        return exhausted(blk);
    }
    if (size == blk->used)
        return blk->data();

    size_class *own = blk->cls;
    size_class *candidate = own;
    unsigned own_index = unsigned(own - classes);
    // Growing picks the first class, from the block's own upward, that fits and is either its own
    // class or has a free block. When none does, the largest class stands in with no free block,
    // and the check below sends the request to the black hole.
    if (size > blk->used) {
        candidate = largest();
        for (unsigned i = own_index; i < nclasses; ++i) {
            size_class *cls = &classes[i];
            if (cls->size >= size && (cls == own || cls->nfree > 0)) {
                candidate = cls;
                break;
            }
        }
    } else if (size > classes[0].size) {
        for (unsigned i = 1; i < own_index; ++i) {
            if (classes[i].size >= size && classes[i].nfree > 0) {
                candidate = &classes[i];
                break;
            }
        }
    }

    if (candidate == own) {
        blk->used = size;
        return blk->data();
    }
    if (candidate->nfree == 0) {
        note("\n[POOL]: %u ==> realloc(): _Newsize=%u - can't grow up.", unsigned(kLogReallocCantGrow),
             unsigned(size));
        return exhausted(blk);
    }
    block *fresh = take(candidate);
    if (!fresh) {
        // Said at once: the assertion below ends the process.
        qv_printf("\n[POOL]: %u ==> realloc(): _Newsize=%u - can't POP block.", unsigned(kLogReallocCantPop),
                  unsigned(size));
        POOL_CHECK(fresh, "_Newblk");
    }
    // A shrink keeps only the first size bytes.
    memcpy(fresh->data(), blk->data(), std::min(blk->used, size));
    // Just before the old block: the new one takes its place in the FIFO.
    qscrt_detail::lst_move_back(&blk->link, &fresh->link);
    // give unlinks the old block from the FIFO and returns it to its class.
    give(blk);
    fresh->used = size;
    return fresh->data();
}

}  // namespace _pool

using _pool::block;
using _pool::pool;
using _pool::size_class;

extern "C" {

pool *pool_create(uint16_t size1, uint16_t size2, uint16_t count1, uint16_t count2)
{
    const pool_size_pair pairs[2] = {{size1, count1}, {size2, count2}};
    return pool_create_ex(pairs, 2);
}

pool *pool_create_ex(const pool_size_pair *pairs, unsigned npairs)
{
    if (!pairs || npairs == 0 || npairs > POOL_MAX_CLASSES)
        return nullptr;
    uint32_t order[POOL_MAX_CLASSES];
    // Layout: the pool and class array rounded to 64 bytes, then each class's blocks at its
    // stride, then one largest-class stride for the black hole.
    size_t bytes = sizeof(pool) + npairs * sizeof(size_class);
    bytes = (bytes + 63) / 64 * 64;
    uint16_t largest = 0;
    for (unsigned i = 0; i < npairs; ++i) {
        if (pairs[i].size == 0 || pairs[i].count == 0)
            return nullptr;
        order[i] = i;
        bytes += size_t(pairs[i].count) * _pool::stride_of(pairs[i].size);
        largest = std::max(largest, pairs[i].size);
    }
    bytes += _pool::stride_of(largest);

    // aligned_alloc wants a size that is a multiple of the alignment, hence the second rounding.
    char *memory = static_cast<char *>(aligned_alloc(64, (bytes + 63) / 64 * 64));
    if (!memory)
        return nullptr;
    memset(memory, 0, bytes);
    // Classes are stored by ascending size. alloc's first fit, realloc's searches and largest()
    // all depend on that order.
    bubblesort(order, npairs, _pool::size_after, const_cast<pool_size_pair *>(pairs));

    pool *p = new (memory) pool;
    p->nclasses = npairs;
    p->classes = reinterpret_cast<size_class *>(memory + sizeof(pool));
    char *cursor = memory + (sizeof(pool) + npairs * sizeof(size_class) + 63) / 64 * 64;
    for (unsigned i = 0; i < npairs; ++i) {
        const pool_size_pair &pair = pairs[order[i]];
        size_class *cls = &p->classes[i];
        qscrt_detail::lst_self(&cls->free_head);
        cls->owner = p;
        cls->first = cursor;
        cls->size = pair.size;
        cls->count = pair.count;
        _pool::set_stride(cls, _pool::stride_of(pair.size));
        cursor += size_t(pair.count) * cls->stride;
        p->total += pair.count;
    }
    // Long counts follow the largest class. A total of 100 gives marks 25 and 75; a largest class
    // of 10 gives long marks 2 and 6, since 10 / 4 is 2 before the multiply.
    p->total_long = p->largest()->count;
    p->low_mark = p->total / 4;
    p->high_mark = p->total * 3 / 4;
    p->low_mark_long = p->total_long / 4;
    p->high_mark_long = (p->total_long / 4) * 3;
    p->default_fifo.owner = p;
    qscrt_detail::lst_self(&p->default_fifo.head);

    // Every block starts handed out and is freed into its class.
    p->busy = p->total;
    p->busy_long = p->total_long;
    for (unsigned i = 0; i < npairs; ++i) {
        size_class *cls = &p->classes[i];
        for (unsigned b = 0; b < cls->count; ++b) {
            block *blk = reinterpret_cast<block *>(cls->first + size_t(b) * cls->stride);
            blk->cls = cls;
            blk->state = block::kAllocated;
            qscrt_detail::lst_self(&blk->link);
            // Each give counts busy down from total. deferred is still null here, so raise queues
            // nothing.
            p->give(blk);
        }
        POOL_CHECK(cls->nfree == cls->count, "_Mybcount==_Mytotalcount");
    }
    POOL_CHECK(p->busy == 0 && p->busy_long == 0, "_Mynbusy==0 && _MynbusyLong==0");
    p->congested = false;

    // The black-hole class keeps no first block and count 0, and the black-hole block is never
    // given, so it never enters a free list and check() rejects it.
    size_class *hole = &p->black_hole_class;
    qscrt_detail::lst_self(&hole->free_head);
    hole->owner = p;
    hole->size = largest;
    block *bh = reinterpret_cast<block *>(cursor);
    qscrt_detail::lst_self(&bh->link);
    bh->cls = hole;
    p->black_hole = bh->data();
    POOL_CHECK(reinterpret_cast<char *>(p->black_hole) == cursor + sizeof(block),
               "blackhole()==(ptr+sizeof(block))");
    return p;
}

void pool_delete(pool *p)
{
    if (!p)
        return;
    // Placement new at creation needs this explicit destructor call; free matches aligned_alloc.
    p->~pool();
    free(p);
}

void pool_reset(pool *p)
{
    // Only the default FIFO is flushed; blocks in other FIFOs stay allocated.
    pool_flush_FIFO(&p->default_fifo);
}

void pool_set_handler(pool *p, int event, pool_handler handler)
{
    if (event < 0 || event >= POOL_HANDLERS)
        return;
    _pool::pool_guard guard(p);
    p->handlers[event] = handler;
}

void pool_reset_handler(pool *p, int event)
{
    pool_set_handler(p, event, nullptr);
}

void *pool_alloc_blk(pool *p, uint16_t size)
{
    return p->alloc(&p->default_fifo, size, BLK_POS_BACK);
}

void *blk_alloc(_pool::fifo *fifo, uint16_t size, int position)
{
    POOL_CHECK(fifo && fifo->owner, "fifo && fifo->pool && \"Bad FIFO - bad pool!\"");
    return fifo->owner->alloc(fifo, size, position);
}

void blk_free(void *data)
{
    POOL_CHECK(data, "_Ptr");
    block *blk = block::of(data);
    POOL_CHECK(blk->cls && blk->cls->owner, "check()");
    pool *p = blk->cls->owner;
    // The black hole is returned to before any lock is taken; its state word was never set to the
    // allocated marker, so give would assert on it.
    if (p->is_black_hole(blk))
        return;
    _pool::pool_guard guard(p);
    p->give(blk);
}

void *blk_realloc(void *data, uint16_t new_size)
{
    POOL_CHECK(data, "_Ptr");
    block *blk = block::of(data);
    POOL_CHECK(blk->cls && blk->cls->owner, "_Blk->check()");
    return blk->cls->owner->realloc(blk, new_size);
}

void *pool_black_hole(pool *p)
{
    return p->black_hole;
}

uint32_t pool_get_free_blk(pool *p)
{
    _pool::pool_guard guard(p);
    // The lock keeps busy from being read in the middle of an operation.
    return p->total - p->busy;
}

uint16_t pool_max_blk_size(pool *p)
{
    return p->max_size();
}

uint16_t pool_min_blk_size(pool *p)
{
    return p->nclasses ? p->classes[0].size : 0;
}

uint16_t blk_size(void *data)
{
    block *blk = block::of(data);
    return blk->cls->owner->is_black_hole(blk) ? 0 : blk->used;
}

pool *blk_get_pool(void *data)
{
    return block::of(data)->cls->owner;
}

int blk_tst_alloc(void *data)
{
    block *blk = block::of(data);
    return blk->cls->owner->is_black_hole(blk) ? 0 : 1;
}

}  // extern "C"

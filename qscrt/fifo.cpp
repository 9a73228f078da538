/*
 * Keeps lists of pool blocks linked through their headers; each fifo records its owning pool and a
 * head sentinel. Each exported operation first checks its arguments with FIFO_CHECK and then holds
 * a pool_guard on the owner while it touches links. Blocks are named by their data pointers and
 * mapped back with block::of. Iteration returns data pointers and ends with null on reaching the
 * head.
 */
#include "qscrt/blkpool_detail.h"

// A failed check goes to sysdep_report_assert with this file's line and the given text.
#define FIFO_CHECK(expr, text) ((expr) ? (void)0 : sysdep_report_assert("fifo", __LINE__, text))

using _pool::block;
using _pool::fifo;
using _pool::pool;

namespace {

block *checked_block(void *data)
{
    FIFO_CHECK(data, "_Ptr");
    block *blk = block::of(data);
    // Rejects blocks with no class or owner, black-hole blocks, blocks not in the allocated state
    // and blocks whose own check fails.
    FIFO_CHECK(blk->cls && blk->cls->owner && !blk->cls->owner->is_black_hole(blk) &&
                   blk->state == block::kAllocated && blk->check(),
               "blk->check()");
    return blk;
}

pool *checked_owner(fifo *f)
{
    FIFO_CHECK(f && f->owner, "src->pool && src->pool==dst->pool");
    FIFO_CHECK(qscrt_detail::lst_linked_well(&f->head), "lst_check_node(&src->head)");
    return f->owner;
}

void *data_or_null(fifo *f, lst_node *node)
{
    return node == &f->head ? nullptr : reinterpret_cast<block *>(node)->data();
}

}  // namespace

extern "C" {

void pool_init_FIFO(pool *p, fifo *f)
{
    f->owner = p;
    qscrt_detail::lst_self(&f->head);
}

void pool_flush_FIFO(fifo *f)
{
    pool *p = checked_owner(f);
    _pool::pool_guard guard(p);
    // The loop ends only because give takes each first block off the list.
    while (f->head.next != &f->head)
        p->give(reinterpret_cast<block *>(f->head.next));
}

void blk_move(fifo *f, void *data, int position)
{
    block *blk = checked_block(data);
    pool *p = checked_owner(f);
    // A block may move only into a list of the pool that owns it.
    FIFO_CHECK(blk->cls->owner == p, "src->pool && src->pool==dst->pool");
    _pool::pool_guard guard(p);
    _pool::place(f, blk, position);
}

void blk_move_all(fifo *dst, fifo *src, int position)
{
    FIFO_CHECK(src && dst && src->owner && src->owner == dst->owner, "src->pool && src->pool==dst->pool");
    FIFO_CHECK(qscrt_detail::lst_linked_well(&dst->head), "lst_check_node(&dst->head)");
    FIFO_CHECK(qscrt_detail::lst_linked_well(&src->head), "lst_check_node(&src->head)");
    if (src == dst)
        return;
    _pool::pool_guard guard(src->owner);
    if (src->head.next == &src->head)
        return;
    lst_node *first = src->head.next;
    lst_node *last = src->head.prev;
    if (position == BLK_POS_BACK) {
        lst_cat(&dst->head, first, last);
    } else {
        // Splice in front: the chain goes between the head and its first node.
        lst_node *old_first = dst->head.next;
        lst_cat(&dst->head, first, last);  // now at the back
        // Example: dst H,A,B and chain X,Y become H,A,B,X,Y after the append, then H,X,Y,A,B after
        // this relinking; an empty dst needs no rotation.
        if (old_first != &dst->head) {
            // Rotate so the moved chain leads: cut it and relink after the head.
            lst_node *tail_end = first->prev;  // last of the original contents
            tail_end->next = &dst->head;
            last->next = old_first;
            old_first->prev = last;
            dst->head.prev = tail_end;
            first->prev = &dst->head;
            dst->head.next = first;
        }
    }
}

void *blk_first(fifo *f)
{
    pool *p = checked_owner(f);
    _pool::pool_guard guard(p);
    return data_or_null(f, f->head.next);
}

void *blk_last(fifo *f)
{
    pool *p = checked_owner(f);
    _pool::pool_guard guard(p);
    return data_or_null(f, f->head.prev);
}

void *blk_next(fifo *f, void *data)
{
    // A null data pointer starts the walk at the first block, so calling blk_next from nullptr
    // until it returns null visits the whole list.
    if (!data)
        return blk_first(f);
    pool *p = checked_owner(f);
    _pool::pool_guard guard(p);
    return data_or_null(f, checked_block(data)->link.next);
}

void *blk_prev(fifo *f, void *data)
{
    if (!data)
        return blk_last(f);
    pool *p = checked_owner(f);
    _pool::pool_guard guard(p);
    return data_or_null(f, checked_block(data)->link.prev);
}

}  // extern "C"

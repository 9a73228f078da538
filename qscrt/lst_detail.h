#pragma once

// The list steps inlined, for the pool's hot paths (the exported lst_* are interposable
// and would be called through the PLT).

#include "qscrt/lst.h"

namespace qscrt_detail {

inline void lst_unlink(lst_node *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

inline void lst_link_between(lst_node *node, lst_node *prev, lst_node *next)
{
    node->prev = prev;
    node->next = next;
    prev->next = node;
    next->prev = node;
}

inline void lst_self(lst_node *node)
{
    node->next = node;
    node->prev = node;
}

inline bool lst_linked_well(const lst_node *node)
{
    return node && node->next && node->prev && node->next->prev == node && node->prev->next == node;
}

inline void lst_move_back(lst_node *head, lst_node *node)
{
    lst_unlink(node);
    lst_link_between(node, head->prev, head);
}

inline void lst_move_forw(lst_node *head, lst_node *node)
{
    lst_unlink(node);
    lst_link_between(node, head, head->next);
}

inline void lst_remove(lst_node *node)
{
    lst_unlink(node);
    lst_self(node);
}

}  // namespace qscrt_detail

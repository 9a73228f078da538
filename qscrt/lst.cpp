#include "qscrt/lst.h"

namespace {

inline void unlink(lst_node *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
}

inline void link_between(lst_node *node, lst_node *prev, lst_node *next)
{
    node->prev = prev;
    node->next = next;
    prev->next = node;
    next->prev = node;
}

} // namespace

extern "C" {

lst_node *lst_init(lst_node *node)
{
    node->next = node;
    node->prev = node;
    return node;
}

void lst_add_back(lst_node *head, lst_node *node)
{
    unlink(node);
    link_between(node, head->prev, head);
}

void lst_add_forw(lst_node *head, lst_node *node)
{
    unlink(node);
    link_between(node, head, head->next);
}

void lst_cat(lst_node *head, lst_node *first, lst_node *last)
{
    // Close the gap in the source list, then splice the chain before the head.
    first->prev->next = last->next;
    last->next->prev = first->prev;
    first->prev = head->prev;
    last->next = head;
    head->prev->next = first;
    head->prev = last;
}

void lst_rem(lst_node *node)
{
    unlink(node);
    lst_init(node);
}

int lst_check_node(const lst_node *node)
{
    return node && node->next && node->prev && node->next->prev == node &&
           node->prev->next == node;
}

} // extern "C"

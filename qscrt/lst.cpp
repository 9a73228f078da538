#include "qscrt/lst.h"
#include "qscrt/lst_detail.h"

using namespace qscrt_detail;

extern "C" {

lst_node *lst_init(lst_node *node)
{
    lst_self(node);
    return node;
}

void lst_add_back(lst_node *head, lst_node *node)
{
    lst_move_back(head, node);
}

void lst_add_forw(lst_node *head, lst_node *node)
{
    lst_move_forw(head, node);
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
    lst_remove(node);
}

int lst_check_node(const lst_node *node)
{
    return lst_linked_well(node);
}

}  // extern "C"

#pragma once

// Intrusive circular lists: a head is a node; an empty list is a head linked to itself.

#include "qscrt/export.h"

struct lst_node {
    lst_node *next;
    lst_node *prev;
};

#ifdef __cplusplus
extern "C" {
#endif

// Links the node to itself and returns it.
QSCRT_API lst_node *lst_init(lst_node *node);
// Unlinks the node from its list and inserts it before the head (at the back).
QSCRT_API void lst_add_back(lst_node *head, lst_node *node);
// Unlinks the node from its list and inserts it after the head (at the front).
QSCRT_API void lst_add_forw(lst_node *head, lst_node *node);
// Moves the chain first ... last out of its list to the back of the head's list.
QSCRT_API void lst_cat(lst_node *head, lst_node *first, lst_node *last);
// Unlinks the node and links it to itself.
QSCRT_API void lst_rem(lst_node *node);
// 1 when both neighbours point back at the node, else 0.
QSCRT_API int lst_check_node(const lst_node *node);

#ifdef __cplusplus
}
#endif

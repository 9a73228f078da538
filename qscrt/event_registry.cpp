#include "qscrt/event_registry.h"

namespace {

lst_node g_nodes = {&g_nodes, &g_nodes};
lst_node g_pending = {&g_pending, &g_pending};

event_node *node_of(lst_node *link)
{
    return reinterpret_cast<event_node *>(link);
}

event_handler *handler_of(lst_node *link)
{
    return reinterpret_cast<event_handler *>(link);
}

event_node *find_node(uint32_t key)
{
    for (lst_node *at = g_nodes.next; at != &g_nodes; at = at->next)
        if (node_of(at)->key == key)
            return node_of(at);
    return nullptr;
}

}  // namespace

extern "C" {

int insert_event_node(event_node *node)
{
    if (!node)
        return 1;
    if (find_node(node->key))
        return -1;
    lst_init(&node->link);
    lst_init(&node->handlers);
    lst_add_back(&g_nodes, &node->link);
    for (lst_node *at = g_pending.next; at != &g_pending;) {
        lst_node *next = at->next;
        if (handler_of(at)->key == node->key)
            lst_add_back(&node->handlers, at);
        at = next;
    }
    return 0;
}

int remove_event_node(event_node *node)
{
    if (!node)
        return 0;
    while (node->handlers.next != &node->handlers)
        lst_rem(node->handlers.next);
    lst_rem(&node->link);
    return 0;
}

int set_event_handler(uint32_t key, event_handler *handler)
{
    handler->key = key;
    lst_init(&handler->link);
    event_node *node = find_node(key);
    lst_add_back(node ? &node->handlers : &g_pending, &handler->link);
    return 0;
}

int remove_event_handler(event_handler *handler)
{
    if (handler)
        lst_rem(&handler->link);
    return 0;
}

void fire_event(uint32_t key, void *argument)
{
    event_node *node = find_node(key);
    if (!node)
        return;
    // A callback may remove its own record: step on before calling it.
    for (lst_node *at = node->handlers.next; at != &node->handlers;) {
        lst_node *next = at->next;
        event_handler *handler = handler_of(at);
        if (handler->callback)
            handler->callback(key, argument, handler);
        at = next;
    }
}

}  // extern "C"

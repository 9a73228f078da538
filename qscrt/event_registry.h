#pragma once

// The process-wide event registry: numbered events routed to handler records. Nodes and
// handler records are owned by the caller and must stay alive while registered. A handler
// set for a key without a node waits in a pending list until a node with that key is
// inserted. No locking: callers serialise. A callback may remove or set any handler and
// remove the node: a firing calls each handler registered when it began, once, while it
// is still registered; handlers set during the firing wait for the next one.

#include <stdint.h>

#include "qscrt/export.h"
#include "qscrt/lst.h"

struct event_handler;

typedef void (*event_callback)(uint32_t key, void *argument, event_handler *handler);

struct event_handler {
    lst_node link;
    uint32_t key;
    event_callback callback;
};

struct event_node {
    lst_node link;
    lst_node handlers;
    uint32_t key;
};

extern "C" {

// 0; -1 when a node with the key is registered; 1 for a null node. Pending handlers of
// the key move to the node in the order they were set.
QSCRT_API int insert_event_node(event_node *node);
// 0; the node's handlers are unlinked and belong to no list afterwards. A node that is not
// registered is left alone.
QSCRT_API int remove_event_node(event_node *node);
// 0; stores the key in the record and links it to the key's node or the pending list,
// taking it out of the list that held it before.
QSCRT_API int set_event_handler(uint32_t key, event_handler *handler);
// 0; unlinks the record from whatever list holds it; one that is not registered is left alone.
QSCRT_API int remove_event_handler(event_handler *handler);
// Calls every handler of the key's node in order; nothing without a node.
QSCRT_API void fire_event(uint32_t key, void *argument);

}  // extern "C"

#include "qscrt/event_registry.h"

#include <cstddef>
#include <vector>

namespace {

lst_node g_nodes = {&g_nodes, &g_nodes};
lst_node g_pending = {&g_pending, &g_pending};

// Handlers called by one firing without an allocation; more than this spill to the heap.
constexpr size_t kInlineHandlers = 16;

event_node *node_of(lst_node *link)
{
    return reinterpret_cast<event_node *>(link);
}

event_handler *handler_of(lst_node *link)
{
    return reinterpret_cast<event_handler *>(link);
}

// Membership is decided by walking our own lists, never by following the record's links:
// a record that was never registered may hold anything there.
bool list_holds(const lst_node *head, const lst_node *link)
{
    for (const lst_node *at = head->next; at != head; at = at->next)
        if (at == link)
            return true;
    return false;
}

event_node *find_node(uint32_t key)
{
    for (lst_node *at = g_nodes.next; at != &g_nodes; at = at->next)
        if (node_of(at)->key == key)
            return node_of(at);
    return nullptr;
}

bool is_registered(const event_handler *handler)
{
    if (list_holds(&g_pending, &handler->link))
        return true;
    for (lst_node *at = g_nodes.next; at != &g_nodes; at = at->next)
        if (list_holds(&node_of(at)->handlers, &handler->link))
            return true;
    return false;
}

// The handlers a firing calls: those of the node when it fired, each while it is still there.
class FiringList {
public:
    explicit FiringList(event_node *node)
    {
        for (lst_node *at = node->handlers.next; at != &node->handlers; at = at->next)
            push(handler_of(at));
    }
    size_t size() const { return count_; }
    event_handler *operator[](size_t i) const
    {
        return i < kInlineHandlers ? inline_[i] : spilled_[i - kInlineHandlers];
    }

private:
    void push(event_handler *handler)
    {
        if (count_ < kInlineHandlers)
            inline_[count_] = handler;
        else
            spilled_.push_back(handler);
        ++count_;
    }
    event_handler *inline_[kInlineHandlers] = {};
    std::vector<event_handler *> spilled_;
    size_t count_ = 0;
};

}  // namespace

extern "C" {

int insert_event_node(event_node *node)
{
    if (!node)
        return 1;
    if (find_node(node->key) || list_holds(&g_nodes, &node->link))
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
    if (!node || !list_holds(&g_nodes, &node->link))
        return 0;
    while (node->handlers.next != &node->handlers)
        lst_rem(node->handlers.next);
    lst_rem(&node->link);
    return 0;
}

int set_event_handler(uint32_t key, event_handler *handler)
{
    if (!handler)
        return 0;
    // A record already in a list moves: re-initialising its links would leave its old
    // neighbours pointing at it.
    if (is_registered(handler))
        lst_rem(&handler->link);
    handler->key = key;
    lst_init(&handler->link);
    event_node *node = find_node(key);
    lst_add_back(node ? &node->handlers : &g_pending, &handler->link);
    return 0;
}

int remove_event_handler(event_handler *handler)
{
    if (handler && is_registered(handler))
        lst_rem(&handler->link);
    return 0;
}

void fire_event(uint32_t key, void *argument)
{
    event_node *node = find_node(key);
    if (!node)
        return;
    // Callbacks may remove themselves or any other handler, set new ones or remove the
    // node: each handler registered at the firing is called once, if it is still there.
    const FiringList handlers(node);
    for (size_t i = 0; i < handlers.size(); ++i) {
        if (!list_holds(&g_nodes, &node->link))
            return;
        event_handler *handler = handlers[i];
        if (list_holds(&node->handlers, &handler->link) && handler->callback)
            handler->callback(key, argument, handler);
    }
}

}  // extern "C"

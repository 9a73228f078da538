/*
 * Tests the event registry, where handlers are set against a key and an event node for that key
 * collects them. A handler set before its node exists is pending and joins the node when it is
 * inserted; fire_event calls the node's handlers in list order. Trio puts three handlers on one
 * node and lets the first one change the registry from inside its callback. It checks which
 * handlers the current firing and the next firing call, and that every list stays linked.
 */
#include "qscrt/event_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

constexpr uint32_t kKey = 7;
constexpr uint32_t kOtherKey = 8;

std::string g_fired;

// Appends the key and the text argument, plus '?' if the handler's link has no next pointer.
void note_fire(uint32_t key, void *argument, event_handler *handler)
{
    g_fired += std::to_string(key) + static_cast<const char *>(argument) + (handler->link.next ? "" : "?");
}

TEST(EventRegistry, PendingHandlersJoinTheirNode)
{
    g_fired.clear();
    event_handler early{}, late{}, other{};
    early.callback = note_fire;
    late.callback = note_fire;
    other.callback = note_fire;
    EXPECT_EQ(set_event_handler(kKey, &early), 0);
    EXPECT_EQ(set_event_handler(kOtherKey, &other), 0);
    // There is no node for the key yet, so pending handlers are not called.
    fire_event(kKey, const_cast<char *>("a"));
    EXPECT_EQ(g_fired, "");

    event_node node{};
    node.key = kKey;
    EXPECT_EQ(insert_event_node(&node), 0);
    event_node twin{};
    twin.key = kKey;
    // A second node for the same key is refused with -1, and a null node with 1.
    EXPECT_EQ(insert_event_node(&twin), -1);
    EXPECT_EQ(insert_event_node(nullptr), 1);
    set_event_handler(kKey, &late);
    fire_event(kKey, const_cast<char *>("b"));
    // Both early, pending until now, and late run.
    EXPECT_EQ(g_fired, "7b7b");

    remove_event_handler(&late);
    g_fired.clear();
    fire_event(kKey, const_cast<char *>("c"));
    EXPECT_EQ(g_fired, "7c");

    // Removing the node unlinks its handlers rather than making them pending again, so a new node
    // for the key finds none of them.
    EXPECT_EQ(remove_event_node(&node), 0);
    g_fired.clear();
    fire_event(kKey, const_cast<char *>("d"));
    EXPECT_EQ(g_fired, "");
    EXPECT_EQ(early.link.next, &early.link);  // unlinked, not pending again
    event_node again{};
    again.key = kKey;
    insert_event_node(&again);
    fire_event(kKey, const_cast<char *>("e"));
    EXPECT_EQ(g_fired, "");
    remove_event_node(&again);
    remove_event_handler(&other);
}

// Three handlers A, B, C on one node; A does something to the registry when it is called.
struct Trio {
    event_node node{};
    event_handler handlers[3]{};
    event_handler spare{};
    std::function<void(Trio &)> duringA;
    std::string calls;
    bool acted = false;

    // Inserts the node and sets A, B and C in that order; spare is prepared but not set.
    Trio()
    {
        node.key = kKey;
        insert_event_node(&node);
        for (event_handler &h : handlers) {
            h.callback = &Trio::called;
            set_event_handler(kKey, &h);
        }
        spare.callback = &Trio::called;
    }
    ~Trio()
    {
        for (event_handler &h : handlers)
            remove_event_handler(&h);
        remove_event_handler(&spare);
        remove_event_node(&node);
    }
    char name(const event_handler *h) const { return h == &spare ? 'S' : char('A' + (h - handlers)); }
    // Callbacks get no pointer to their Trio, so fire sets this static before firing.
    static Trio *current;
    static void called(uint32_t, void *, event_handler *handler)
    {
        Trio &self = *current;
        self.calls += self.name(handler);
        // A acts only on its first call, so the second firing shows the lasting effect.
        if (handler == &self.handlers[0] && !self.acted) {
            self.acted = true;
            if (self.duringA)
                self.duringA(self);
        }
    }
    std::string fire()
    {
        current = this;
        calls.clear();
        fire_event(kKey, nullptr);
        return calls;
    }
};
Trio *Trio::current = nullptr;

TEST(EventRegistry, CallbacksMayChangeTheRegistryWhileTheirEventFires)
{
    struct Case {
        const char *what;
        std::function<void(Trio &)> duringA;
        const char *first;   // calls of the firing in which A acts
        const char *second;  // calls of the next firing
    };
    // A handler removed or moved before its turn is skipped in the same firing. A newly set
    // handler waits for the next firing, and A set again is not called twice.
    const Case cases[] = {
        {"nothing", nullptr, "ABC", "ABC"},
        {"A removes itself", [](Trio &t) { remove_event_handler(&t.handlers[0]); }, "ABC", "BC"},
        {"A removes the next handler", [](Trio &t) { remove_event_handler(&t.handlers[1]); }, "AC", "AC"},
        {"A removes every other handler",
         [](Trio &t) {
             remove_event_handler(&t.handlers[1]);
             remove_event_handler(&t.handlers[2]);
         },
         "A", "A"},
        {"A sets a new handler for its key", [](Trio &t) { set_event_handler(kKey, &t.spare); }, "ABC",
         "ABCS"},
        {"A sets itself again (it moves to the back)",
         [](Trio &t) { set_event_handler(kKey, &t.handlers[0]); }, "ABC", "BCA"},
        {"A moves B to another key", [](Trio &t) { set_event_handler(kOtherKey, &t.handlers[1]); }, "AC",
         "AC"},
        {"A removes the node", [](Trio &t) { remove_event_node(&t.node); }, "A", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Trio trio;
        trio.duringA = c.duringA;
        EXPECT_EQ(trio.fire(), c.first);
        EXPECT_EQ(trio.fire(), c.second);
        // Every list is still whole: its neighbours point back at each member.
        for (const event_handler &h : trio.handlers)
            EXPECT_TRUE(lst_check_node(&h.link)) << trio.name(&h);
        EXPECT_TRUE(lst_check_node(&trio.node.link));
    }
}

TEST(EventRegistry, SettingARegisteredRecordMovesItAndLeavesItsOldListWhole)
{
    Trio trio;
    // B moves to a key with no node and becomes pending, and A's and C's links are joined around
    // it.
    set_event_handler(kOtherKey, &trio.handlers[1]);  // pending: no node for the key
    EXPECT_EQ(trio.fire(), "AC");
    EXPECT_EQ(trio.node.handlers.next, &trio.handlers[0].link);
    EXPECT_EQ(trio.handlers[0].link.next, &trio.handlers[2].link);
    EXPECT_EQ(trio.handlers[2].link.prev, &trio.handlers[0].link);
    // Set back on the node, B joins at the back.
    set_event_handler(kKey, &trio.handlers[1]);
    EXPECT_EQ(trio.fire(), "ACB");
}

TEST(EventRegistry, RemovingWhatWasNeverRegisteredDoesNothing)
{
    Trio trio;
    event_handler zeroed{};
    event_handler garbage;
    std::memset(&garbage, 0xA5, sizeof garbage);
    event_node stranger{};
    stranger.key = kKey;
    event_node garbageNode;
    std::memset(&garbageNode, 0x5A, sizeof garbageNode);
    // Zeroed, garbage-filled and null handlers and unregistered nodes all return 0 and leave the
    // trio unchanged.
    EXPECT_EQ(remove_event_handler(&zeroed), 0);
    EXPECT_EQ(remove_event_handler(&garbage), 0);
    EXPECT_EQ(remove_event_handler(nullptr), 0);
    EXPECT_EQ(remove_event_node(&stranger), 0);
    EXPECT_EQ(remove_event_node(&garbageNode), 0);
    EXPECT_EQ(trio.fire(), "ABC");
    // Removed twice: the second time it is no longer registered.
    EXPECT_EQ(remove_event_handler(&trio.handlers[2]), 0);
    EXPECT_EQ(remove_event_handler(&trio.handlers[2]), 0);
    EXPECT_EQ(trio.fire(), "AB");
}

}  // namespace

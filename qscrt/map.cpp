/*
 * Implements the five small-map families once, as templates over any struct with count, capacity
 * and an entries array; QV_MAP_DEFINE then stamps out the extern "C" wrappers for each width.
 * Entries live in one calloc'd block: insert appends after a linear key search, erase closes the
 * gap with memmove so insertion order is kept, and growth copies into a block 8 entries larger.
 * Allocation failure, capacity overflow and positions not below the count all go through
 * map_fault, which reports and ends the process, so the wrappers return only their documented
 * codes.
 */
#include "qscrt/map.h"

#include <stdlib.h>
#include <string.h>

#include "qscrt/log.h"

namespace {

// Step by which a full map grows, and also the initial capacity prefix_init passes to init_n.
constexpr uint16_t kGrowth = 8;
// Passed as the line argument of the report for failed allocation, failed or overflowing growth
// and a bad position, which is all that tells these three faults apart.
constexpr int kLineAlloc = 60;
constexpr int kLineGrow = 92;
constexpr int kLinePosition = 173;

// Does not return, since sysdep_report_assert is declared noreturn; the expression text is empty,
// so the report names the fault only by file and line value.
void map_fault(int line)
{
    sysdep_report_assert("qscrt/map", line, "");
}

// Allocates at least one entry even for capacity 0, so entries is non-null after success while
// capacity stays 0 and the first insert grows it to 8. Call only on an uninitialised or deleted
// map: an existing entries pointer is overwritten, not freed.
template <class Map>
int init_n(Map *m, uint16_t capacity)
{
    m->count = 0;
    m->capacity = capacity;
    m->entries = static_cast<decltype(m->entries)>(calloc(capacity ? capacity : 1, sizeof(*m->entries)));
    if (!m->entries)
        map_fault(kLineAlloc);
    return 0;
}

// Scans in insertion order and returns the index or -1; because insert never adds a key twice, the
// first match is the only one.
template <class Map, class Key>
int find_position(const Map *m, Key key)
{
    for (int i = 0; i < m->count; ++i)
        if (m->entries[i].key == key)
            return i;
    return -1;
}

template <class Map, class Key, class Value>
int insert(Map *m, Key key, Value value)
{
    int at = find_position(m, key);
    // An existing key has its value replaced in place, so count and order do not change.
    if (at >= 0) {
        m->entries[at].value = value;
        return 0;
    }
    // A capacity of 65528 or more would pass 65535 after growing, so that ends the process;
    // otherwise, for example, capacity 8 with count 8 becomes a fresh block of 16, the 8 entries
    // are copied and the old block is freed.
    if (m->count >= m->capacity) {
        if (m->capacity > UINT16_MAX - kGrowth)
            map_fault(kLineGrow);
        uint16_t grown = uint16_t(m->capacity + kGrowth);
        auto *entries = static_cast<decltype(m->entries)>(calloc(grown, sizeof(*m->entries)));
        if (!entries)
            map_fault(kLineGrow);
        if (m->count)
            memcpy(entries, m->entries, m->count * sizeof(*m->entries));
        free(m->entries);
        m->entries = entries;
        m->capacity = grown;
    }
    // The new pair goes at the end, which keeps lookup by position in insertion order.
    m->entries[m->count].key = key;
    m->entries[m->count].value = value;
    ++m->count;
    return 0;
}

template <class Map, class Key>
int erase(Map *m, Key key)
{
    int at = find_position(m, key);
    if (at < 0)
        return 1;
    // Shifts the later entries down by one; erasing index 1 of 4 moves 2 entries. Capacity is
    // never reduced.
    memmove(&m->entries[at], &m->entries[at + 1], (m->count - at - 1) * sizeof(*m->entries));
    --m->count;
    return 0;
}

template <class Map, class Key, class Value>
int find(const Map *m, Key key, Value *value)
{
    int at = find_position(m, key);
    if (at < 0)
        return 1;
    // A null value pointer makes find a presence test.
    if (value)
        *value = m->entries[at].value;
    return 0;
}

template <class Map>
auto &entry_at(const Map *m, uint16_t position)
{
    // Valid positions are 0 to count-1, so any position on an empty map ends the process.
    if (position >= m->count)
        map_fault(kLinePosition);
    return m->entries[position];
}

template <class Map>
int destroy(Map *m)
{
    // Resets to the zero state so the map can be initialised again; deleting twice frees a null
    // pointer, which free ignores.
    free(m->entries);
    m->entries = nullptr;
    m->count = 0;
    m->capacity = 0;
    return 0;
}

}  // namespace

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are types (value_type *value), not expressions
#define QV_MAP_DEFINE(prefix, key_type, value_type)                                                          \
    extern "C" {                                                                                             \
    int prefix##_init(prefix##_t *m)                                                                         \
    {                                                                                                        \
        return init_n(m, kGrowth);                                                                           \
    }                                                                                                        \
    int prefix##_init_n(prefix##_t *m, uint16_t capacity)                                                    \
    {                                                                                                        \
        return init_n(m, capacity);                                                                          \
    }                                                                                                        \
    int prefix##_insert(prefix##_t *m, key_type key, value_type value)                                       \
    {                                                                                                        \
        return insert(m, key, value);                                                                        \
    }                                                                                                        \
    int prefix##_erase(prefix##_t *m, key_type key)                                                          \
    {                                                                                                        \
        return erase(m, key);                                                                                \
    }                                                                                                        \
    int prefix##_find(const prefix##_t *m, key_type key, value_type *value)                                  \
    {                                                                                                        \
        return find(m, key, value);                                                                          \
    }                                                                                                        \
    key_type prefix##_lookup(const prefix##_t *m, uint16_t position)                                         \
    {                                                                                                        \
        return entry_at(m, position).key;                                                                    \
    }                                                                                                        \
    value_type prefix##_lookup_value(const prefix##_t *m, uint16_t position)                                 \
    {                                                                                                        \
        return entry_at(m, position).value;                                                                  \
    }                                                                                                        \
    uint16_t prefix##_get_n(const prefix##_t *m)                                                             \
    {                                                                                                        \
        return m->count;                                                                                     \
    }                                                                                                        \
    int prefix##_delete(prefix##_t *m)                                                                       \
    {                                                                                                        \
        return destroy(m);                                                                                   \
    }                                                                                                        \
    }
// NOLINTEND(bugprone-macro-parentheses)

QV_MAP_DEFINE(map, uint16_t, uint16_t)
QV_MAP_DEFINE(mapl, uint32_t, uint16_t)
QV_MAP_DEFINE(mapv, uint16_t, uint32_t)
QV_MAP_DEFINE(mapll, uint32_t, uint32_t)
QV_MAP_DEFINE(maplv, uint32_t, uint32_t)

#pragma once

// Small maps: unsorted arrays of (key, value) pairs in insertion order, searched linearly,
// growing by 8 entries. Keys are unique. Five widths of key and value:
//   map 16/16, mapl 32/16, mapv 16/32, mapll 32/32, maplv 32/32.
// Results: insert 0; erase and find 0 when found, 1 when absent; delete 0.
// Exhausted memory and lookups at a position not below the count end the process.
// No locking: callers serialise.

#include <stdint.h>

#include "qscrt/export.h"

// NOLINTBEGIN(bugprone-macro-parentheses): the arguments are types (value_type *value), not expressions
#define QV_MAP_FAMILY(prefix, key_type, value_type)                                                          \
    struct prefix##_entry {                                                                                  \
        key_type key;                                                                                        \
        value_type value;                                                                                    \
    };                                                                                                       \
    struct prefix##_t {                                                                                      \
        uint16_t count;                                                                                      \
        uint16_t capacity;                                                                                   \
        prefix##_entry *entries;                                                                             \
    };                                                                                                       \
    extern "C" {                                                                                             \
    QSCRT_API int prefix##_init(prefix##_t *m);                                                              \
    QSCRT_API int prefix##_init_n(prefix##_t *m, uint16_t capacity);                                         \
    QSCRT_API int prefix##_insert(prefix##_t *m, key_type key, value_type value);                            \
    QSCRT_API int prefix##_erase(prefix##_t *m, key_type key);                                               \
    QSCRT_API int prefix##_find(const prefix##_t *m, key_type key, value_type *value);                       \
    QSCRT_API key_type prefix##_lookup(const prefix##_t *m, uint16_t position);                              \
    QSCRT_API value_type prefix##_lookup_value(const prefix##_t *m, uint16_t position);                      \
    QSCRT_API uint16_t prefix##_get_n(const prefix##_t *m);                                                  \
    QSCRT_API int prefix##_delete(prefix##_t *m);                                                            \
    }
// NOLINTEND(bugprone-macro-parentheses)

QV_MAP_FAMILY(map, uint16_t, uint16_t)
QV_MAP_FAMILY(mapl, uint32_t, uint16_t)
QV_MAP_FAMILY(mapv, uint16_t, uint32_t)
QV_MAP_FAMILY(mapll, uint32_t, uint32_t)
QV_MAP_FAMILY(maplv, uint32_t, uint32_t)

#undef QV_MAP_FAMILY

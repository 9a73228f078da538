#pragma once

// A fixed-capacity table of equal-sized records reached through an index of pointers:
// inserting and deleting move only pointers, so records keep their addresses. Positions
// 0 .. count-1 are the records in order; the rest of the index points at free records.
// No allocation after create; no locking.

#include <stddef.h>
#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus

class QSCRT_API index_memory_table {
public:
    index_memory_table() = default;
    index_memory_table(uint32_t capacity, uint32_t record_size);
    // Copies share the storage; only one of them may destroy it.
    index_memory_table(const index_memory_table &other) = default;
    index_memory_table &operator=(const index_memory_table &other) = default;
    virtual ~index_memory_table();

    // False when created already, for a zero product or without memory.
    bool create(uint32_t capacity, uint32_t record_size);
    void destroy();
    // Zeroes all records and empties the table; false without storage.
    bool clean();
    // Null for a position not below the count.
    void *get_record(uint32_t position) const;
    void *operator[](uint32_t position) const { return get_record(position); }
    // The next free record at the end; null when full.
    void *append_record();
    // A free record placed at position (appended when position >= count); null when full.
    void *insert_record(uint32_t position);
    // False for a position not below the count; the record becomes the first free one.
    bool delete_record(uint32_t position);
    uint32_t get_record_count() const { return count_; }
    uint32_t get_total_count() const { return capacity_; }

private:
    uint8_t *data() const;
    void **map() const { return static_cast<void **>(storage_); }

    uint32_t count_ = 0;
    uint32_t record_size_ = 0;
    uint32_t capacity_ = 0;
    void *storage_ = nullptr;
};

#endif

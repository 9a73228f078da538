/*
 * Keeps records in one malloc block: an array of capacity pointers, followed by capacity records
 * of record_size bytes each. clean points slot i at record i. After that, insert and delete only
 * reorder the pointers, so the first count slots are the live records in order and the rest point
 * at free records. Nothing works until create succeeds. The destructor leaves the block alone;
 * only destroy frees it.
 */
#include "qscrt/index_table.h"

#include <stdlib.h>
#include <string.h>

#include "qscrt/log.h"

namespace {
constexpr int kLineNullEntry = 69;
}

index_memory_table::index_memory_table(uint32_t capacity, uint32_t record_size)
{
    create(capacity, record_size);
}

index_memory_table::~index_memory_table() = default;

bool index_memory_table::create(uint32_t capacity, uint32_t record_size)
{
    if (storage_ || capacity == 0 || record_size == 0)
        return false;
    // On a 64-bit target, capacity 4 and record size 16 give 4 * (8 + 16) = 96 bytes.
    size_t bytes = size_t(capacity) * (sizeof(void *) + record_size);
    storage_ = malloc(bytes);
    if (!storage_)
        return false;
    capacity_ = capacity;
    record_size_ = record_size;
    return clean();
}

void index_memory_table::destroy()
{
    free(storage_);
    storage_ = nullptr;
    count_ = capacity_ = record_size_ = 0;
}

uint8_t *index_memory_table::data() const
{
    return static_cast<uint8_t *>(storage_) + size_t(capacity_) * sizeof(void *);
}

bool index_memory_table::clean()
{
    if (!storage_)
        return false;
    memset(storage_, 0, size_t(capacity_) * (sizeof(void *) + record_size_));
    for (uint32_t i = 0; i < capacity_; ++i)
        map()[i] = data() + size_t(i) * record_size_;
    count_ = 0;
    return true;
}

void *index_memory_table::get_record(uint32_t position) const
{
    if (!storage_ || position >= count_)
        return nullptr;
    void *record = map()[position];
    if (!record)
        sysdep_report_assert("indextab", kLineNullEntry, "map()[index]");
    return record;
}

void *index_memory_table::append_record()
{
    if (!storage_ || count_ >= capacity_)
        return nullptr;
    return map()[count_++];
}

void *index_memory_table::insert_record(uint32_t position)
{
    if (!storage_ || count_ >= capacity_)
        return nullptr;
    if (position >= count_)
        return append_record();
    // The first free record is reused. Pointers from position upward shift one slot, and it lands
    // at position: count 3, position 1 turns [A,B,C,F] into [A,F,B,C].
    void *taken = map()[count_];
    memmove(&map()[position + 1], &map()[position], (count_ - position) * sizeof(void *));
    map()[position] = taken;
    ++count_;
    return taken;
}

bool index_memory_table::delete_record(uint32_t position)
{
    if (!storage_ || position >= count_)
        return false;
    void *removed = map()[position];
    memmove(&map()[position], &map()[position + 1], (count_ - position - 1) * sizeof(void *));
    // The removed pointer becomes the first free slot, so no record is lost: position 0 turns
    // [A,B,C] into [B,C,A] with count 2.
    map()[count_ - 1] = removed;
    --count_;
    return true;
}

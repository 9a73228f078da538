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
    if (m_storage || capacity == 0 || record_size == 0)
        return false;
    size_t bytes = size_t(capacity) * (sizeof(void *) + record_size);
    m_storage = malloc(bytes);
    if (!m_storage)
        return false;
    m_capacity = capacity;
    m_record_size = record_size;
    return clean();
}

void index_memory_table::destroy()
{
    free(m_storage);
    m_storage = nullptr;
    m_count = m_capacity = m_record_size = 0;
}

uint8_t *index_memory_table::data() const
{
    return static_cast<uint8_t *>(m_storage) + size_t(m_capacity) * sizeof(void *);
}

bool index_memory_table::clean()
{
    if (!m_storage)
        return false;
    memset(m_storage, 0, size_t(m_capacity) * (sizeof(void *) + m_record_size));
    for (uint32_t i = 0; i < m_capacity; ++i)
        map()[i] = data() + size_t(i) * m_record_size;
    m_count = 0;
    return true;
}

void *index_memory_table::get_record(uint32_t position) const
{
    if (!m_storage || position >= m_count)
        return nullptr;
    void *record = map()[position];
    if (!record)
        sysdep_report_assert("indextab", kLineNullEntry, "map()[index]");
    return record;
}

void *index_memory_table::append_record()
{
    if (!m_storage || m_count >= m_capacity)
        return nullptr;
    return map()[m_count++];
}

void *index_memory_table::insert_record(uint32_t position)
{
    if (!m_storage || m_count >= m_capacity)
        return nullptr;
    if (position >= m_count)
        return append_record();
    void *taken = map()[m_count];
    memmove(&map()[position + 1], &map()[position], (m_count - position) * sizeof(void *));
    map()[position] = taken;
    ++m_count;
    return taken;
}

bool index_memory_table::delete_record(uint32_t position)
{
    if (!m_storage || position >= m_count)
        return false;
    void *removed = map()[position];
    memmove(&map()[position], &map()[position + 1], (m_count - position - 1) * sizeof(void *));
    map()[m_count - 1] = removed;
    --m_count;
    return true;
}

#include "qscrt/base_io_buffer.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "qscrt/log.h"

#define RING_CHECK(expr, text) ((expr) ? (void)0 : sysdep_report_assert("basiobuf", __LINE__, text))

namespace {

constexpr uint32_t kWordSize = 4;

uint32_t padded(uint32_t length)
{
    return (length + kWordSize - 1) & ~(kWordSize - 1);
}

uint32_t load(const uint32_t &position)
{
    return std::atomic_ref<uint32_t>(const_cast<uint32_t &>(position)).load(std::memory_order_acquire);
}

void store(uint32_t &position, uint32_t value)
{
    std::atomic_ref<uint32_t>(position).store(value, std::memory_order_release);
}

}  // namespace

CBaseIoBuffer::CBaseIoBuffer(uint32_t size)
{
    CBaseIoBuffer::Create(size);
}

CBaseIoBuffer::CBaseIoBuffer(const CBaseIoBuffer &other) : CIOBufferInterface()
{
    if (other.m_size && CBaseIoBuffer::Create(other.m_size)) {
        memcpy(m_buffer, other.m_buffer, m_size);
        m_write = m_write_seen = load(other.m_write);
        m_read = m_read_seen = load(other.m_read);
    }
}

CBaseIoBuffer::~CBaseIoBuffer()
{
    free(m_buffer);
}

bool CBaseIoBuffer::Create(uint32_t size)
{
    if (size == 0 || m_buffer || size > UINT32_MAX - kWordSize)
        return false;
    m_size = padded(size);
    m_buffer = static_cast<uint8_t *>(calloc(1, m_size));
    RING_CHECK(m_buffer, "buffer");
    m_write = m_read = m_read_seen = m_write_seen = 0;
    return true;
}

uint32_t CBaseIoBuffer::position_after(const void *block) const
{
    uint32_t start = uint32_t(static_cast<const uint8_t *>(block) - m_buffer) - kWordSize;
    uint32_t length;
    memcpy(&length, m_buffer + start, kWordSize);
    uint32_t next = start + kWordSize + padded(length);
    return next >= m_size ? 0 : next;
}

void *CBaseIoBuffer::WriteBlock(void *previous, uint32_t length)
{
    RING_CHECK(length != 0, "bsize");
    if (!m_buffer || length >= m_size)
        return nullptr;
    uint32_t at = previous ? position_after(previous) : m_write;
    uint32_t need = kWordSize + padded(length);
    // The reader only frees space: a stale view can only refuse, so look again then.
    void *block = place_block(at, need, m_read_seen);
    if (!block) {
        m_read_seen = load(m_read);
        block = place_block(at, need, m_read_seen);
    }
    if (block)
        memcpy(static_cast<uint8_t *>(block) - kWordSize, &length, kWordSize);
    return block;
}

void *CBaseIoBuffer::place_block(uint32_t at, uint32_t need, uint32_t read)
{
    if (at >= read) {
        // Ahead of the reader: up to the end, or wrapped to the start before the reader.
        // Never end exactly on the reader, or a full ring would look empty.
        if (at + need <= m_size && !(at + need == m_size && read == 0)) {
            // fits in the tail
        } else {
            if (read == 0 || need >= read)
                return nullptr;
            static const uint32_t wrap = 0;
            memcpy(m_buffer + at, &wrap, kWordSize);
            at = 0;
        }
    } else if (at + need >= read) {
        return nullptr;
    }
    return m_buffer + at + kWordSize;
}

void CBaseIoBuffer::WriteBlockCommit(void *block)
{
    store(m_write, position_after(block));
    Commit();
}

void *CBaseIoBuffer::ReadBlock(void *previous, uint32_t *length)
{
    if (!m_buffer)
        return nullptr;
    uint32_t at = previous ? position_after(previous) : m_read;
    if (at == m_write_seen) {
        m_write_seen = load(m_write);
        if (at == m_write_seen)
            return nullptr;
    }
    uint32_t word;
    memcpy(&word, m_buffer + at, kWordSize);
    if (word == 0) {
        at = 0;
        memcpy(&word, m_buffer, kWordSize);
    }
    RING_CHECK(word < m_size, "BlockSize<size");
    if (length)
        *length = word;
    return m_buffer + at + kWordSize;
}

void CBaseIoBuffer::ReadBlockFree(void *block)
{
    store(m_read, position_after(block));
}

void CBaseIoBuffer::Reset()
{
    m_write_seen = load(m_write);
    store(m_read, m_write_seen);
}

/*
 * Implements the one-writer, one-reader block ring. The writer reserves space with WriteBlock,
 * which asks place_block where a block fits against its cached read position, and then publishes
 * with WriteBlockCommit. The reader walks published blocks with ReadBlock against its cached write
 * position and frees them with ReadBlockFree. Each side reloads its cached view of the other only
 * when that view says full or empty.
 */
#include "qscrt/base_io_buffer.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "qscrt/log.h"

#define RING_CHECK(expr, text) ((expr) ? (void)0 : sysdep_report_assert("basiobuf", __LINE__, text))

namespace {

constexpr uint32_t kWordSize = 4;

// Rounds up to the word size: 5 gives 8, and 8 stays 8.
uint32_t padded(uint32_t length)
{
    return (length + kWordSize - 1) & ~(kWordSize - 1);
}

// The acquire load pairs with the other thread's release store, so bytes written before a position
// moved are visible once the new position is seen.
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
    if (other.size_ && CBaseIoBuffer::Create(other.size_)) {
        memcpy(buffer_, other.buffer_, size_);
        write_ = write_seen_ = load(other.write_);
        read_ = read_seen_ = load(other.read_);
    }
}

CBaseIoBuffer::~CBaseIoBuffer()
{
    free(buffer_);
}

bool CBaseIoBuffer::Create(uint32_t size)
{
    // Refuses a second Create and any size whose padding would overflow 32 bits; calloc zero-fills
    // the ring.
    if (size == 0 || buffer_ || size > UINT32_MAX - kWordSize)
        return false;
    size_ = padded(size);
    buffer_ = static_cast<uint8_t *>(calloc(1, size_));
    RING_CHECK(buffer_, "buffer");
    write_ = read_ = read_seen_ = write_seen_ = 0;
    return true;
}

uint32_t CBaseIoBuffer::position_after(const void *block) const
{
    // block points at the data, so the length word sits 4 bytes earlier. A 5-byte block whose word
    // is at 0 ends at 0 + 4 + 8 = 12. Reaching the end maps to 0, so positions stay below size_.
    uint32_t start = uint32_t(static_cast<const uint8_t *>(block) - buffer_) - kWordSize;
    uint32_t length;
    memcpy(&length, buffer_ + start, kWordSize);
    uint32_t next = start + kWordSize + padded(length);
    return next >= size_ ? 0 : next;
}

void *CBaseIoBuffer::WriteBlock(void *previous, uint32_t length)
{
    RING_CHECK(length != 0, "bsize");
    if (!buffer_ || length >= size_)
        return nullptr;
    // A non-null previous lets the writer chain several reservations before one commit.
    uint32_t at = previous ? position_after(previous) : write_;
    uint32_t need = kWordSize + padded(length);
    // The reader only frees space: a stale view can only refuse, so look again then.
    void *block = place_block(at, need, read_seen_);
    if (!block) {
        read_seen_ = load(read_);
        block = place_block(at, need, read_seen_);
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
        if (at + need <= size_ && !(at + need == size_ && read == 0)) {
            // fits in the tail
        } else {
            // Wrapping leaves a 0 length word at the old position and needs need < read, so the
            // new end never lands on the reader; behind the reader the same strictness holds.
            if (read == 0 || need >= read)
                return nullptr;
            static const uint32_t wrap = 0;
            memcpy(buffer_ + at, &wrap, kWordSize);
            at = 0;
        }
    } else if (at + need >= read) {
        return nullptr;
    }
    return buffer_ + at + kWordSize;
}

void CBaseIoBuffer::WriteBlockCommit(void *block)
{
    // The release store makes the block bytes visible to the reader's acquire load of write_.
    store(write_, position_after(block));
    Commit();
}

void *CBaseIoBuffer::ReadBlock(void *previous, uint32_t *length)
{
    if (!buffer_)
        return nullptr;
    uint32_t at = previous ? position_after(previous) : read_;
    if (at == write_seen_) {
        write_seen_ = load(write_);
        if (at == write_seen_)
            return nullptr;
    }
    uint32_t word;
    memcpy(&word, buffer_ + at, kWordSize);
    // WriteBlock rejects length 0, so a 0 word can only be the wrap marker.
    if (word == 0) {
        at = 0;
        memcpy(&word, buffer_, kWordSize);
    }
    RING_CHECK(word < size_, "BlockSize<size");
    if (length)
        *length = word;
    return buffer_ + at + kWordSize;
}

void CBaseIoBuffer::ReadBlockFree(void *block)
{
    store(read_, position_after(block));
}

void CBaseIoBuffer::Reset()
{
    // Only read_, the reader's position, moves, so this is a reader-side call.
    write_seen_ = load(write_);
    store(read_, write_seen_);
}

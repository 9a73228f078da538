#pragma once

// A ring of variable-length blocks for exactly one writer thread and one reader thread,
// without locks: the writer moves only the write position, the reader only the read one.
// Each block is a 32-bit length word and its data padded to 4 bytes; a length word of 0
// means the block continues at the buffer's start. The writer reserves blocks with
// WriteBlock and publishes them with WriteBlockCommit; the reader takes them with
// ReadBlock and releases them with ReadBlockFree.

#include <stddef.h>
#include <stdint.h>

#include "qscrt/export.h"

#ifdef __cplusplus

class QSCRT_API CIOBufferInterface {
public:
    virtual ~CIOBufferInterface() = default;
    virtual bool Create(uint32_t size) = 0;
    virtual void *WriteBlock(void *previous, uint32_t length) = 0;
    virtual void WriteBlockCommit(void *block) = 0;
    virtual void *ReadBlock(void *previous, uint32_t *length) = 0;
    virtual void ReadBlockFree(void *block) = 0;
    virtual void Reset() = 0;
    virtual void Commit() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

class QSCRT_API CBaseIoBuffer : public CIOBufferInterface {
public:
    CBaseIoBuffer() = default;
    explicit CBaseIoBuffer(uint32_t size);
    // A copy owns its own ring with the same contents and positions.
    CBaseIoBuffer(const CBaseIoBuffer &other);
    CBaseIoBuffer &operator=(const CBaseIoBuffer &) = delete;
    ~CBaseIoBuffer() override;

    // Size rounded up to a multiple of 4; false for 0 (or when created already).
    bool Create(uint32_t size) override;
    // Room for a block after previous (or at the write position when null); null when full.
    void *WriteBlock(void *previous, uint32_t length) override;
    // Publishes everything up to and including block, then calls Commit.
    void WriteBlockCommit(void *block) override;
    // The next published block after previous (or at the read position); null when none.
    void *ReadBlock(void *previous, uint32_t *length) override;
    // Releases everything up to and including block.
    void ReadBlockFree(void *block) override;
    // Drops all published data.
    void Reset() override;
    // Hooks for a derived class (Commit wakes its reader); nothing here.
    void Commit() override {}
    void Lock() override {}
    void Unlock() override {}

    uint32_t capacity() const { return size_; }

private:
    uint32_t position_after(const void *block) const;
    // Data pointer for a block of need bytes at position at, given the reader at read.
    void *place_block(uint32_t at, uint32_t need, uint32_t read);

    static constexpr size_t kCacheLine = 64;

    uint8_t *buffer_ = nullptr;
    uint32_t size_ = 0;
    // Each side's position on its own cache line, with its last view of the other side's,
    // so the two threads touch each other's line only when the ring looks full or empty.
    alignas(kCacheLine) uint32_t write_ = 0;
    uint32_t read_seen_ = 0;
    alignas(kCacheLine) uint32_t read_ = 0;
    uint32_t write_seen_ = 0;
};

#endif

#pragma once
// The 256 packet buffers in which requests are composed. A list's handle is its index.
#include <array>
#include <cstdint>

#include "zncp_lib/packet_format.h"

namespace zncp {

class TagListPool {
public:
    static constexpr unsigned kListCount = 256;
    static constexpr unsigned kShortCapacity = kPacketBufferSize - kHeaderSize - kShortTrailerSize;  // 1000
    static constexpr unsigned kLongCapacity = kPacketBufferSize - kHeaderSize - kLongTrailerSize;    // 992

    TagListPool() { reset(); }

    // Frees every list and stamps the fixed header bytes.
    void reset();
    // Lowest free list, or -1 when all are taken.
    int open(bool longTrailer);
    // -1 unless the list is open (not yet handed to a session) and the tag fits.
    int addTag(unsigned list, int type, unsigned length, const void *value);
    // Open lists become the library's when a session takes them; they can then no longer grow.
    bool isOpen(int list) const { return isHandle(list) && lists_[list].state == State::Open; }
    void markSubmitted(int list) { lists_[list].state = State::Submitted; }
    void release(int list);

    uint8_t *buffer(int list) { return buffers_[list].data(); }
    unsigned dataLength(int list) const { return lists_[list].position - kHeaderSize; }
    // Header, tags and trailer: the bytes sent.
    unsigned packetLength(int list) const { return kPacketBufferSize - lists_[list].remaining; }

    static bool isHandle(long list) { return list >= 0 && list < long(kListCount); }

private:
    enum class State : uint8_t { Free, Open, Submitted };
    struct Descriptor {
        uint32_t position = 0;
        uint32_t remaining = 0;
        State state = State::Free;
    };

    std::array<std::array<uint8_t, kPacketBufferSize>, kListCount> buffers_{};
    std::array<Descriptor, kListCount> lists_{};
};

}  // namespace zncp

#pragma once
// ZNCP datagram layout, shared by the library and the device simulator:
// a 16-byte header, a tag area, a trailer of 8 bytes (16 on a session's first packet).
// All fields little-endian. Header-only so the library exports nothing more.
#include <cstdint>
#include <cstring>

namespace zncp {

inline constexpr unsigned kPacketBufferSize = 1024;
inline constexpr unsigned kHeaderSize = 16;
inline constexpr unsigned kShortTrailerSize = 8;
inline constexpr unsigned kLongTrailerSize = 16;
inline constexpr unsigned kTagHeadSize = 4;
inline constexpr uint8_t kProtocolVersion = 1;
inline constexpr uint8_t kRequestKind = 0x10;
inline constexpr uint16_t kDevicePort = 22333;
inline constexpr uint16_t kFirstSequence = 1;
inline constexpr uint16_t kFinalFlag = 0x0002;
inline constexpr uint16_t kRetryCountMask = 0x003C;
inline constexpr unsigned kRetryCountShift = 2;

namespace offset {
inline constexpr unsigned version = 0;
inline constexpr unsigned kind = 1;
inline constexpr unsigned deviceId = 2;
inline constexpr unsigned sessionStamp = 6;
inline constexpr unsigned sequence = 10;
inline constexpr unsigned flags = 12;
inline constexpr unsigned dataLength = 14;
}  // namespace offset

inline uint16_t load16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t load32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void store16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void store32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

struct PacketHeader {
    uint8_t version = kProtocolVersion;
    uint8_t kind = kRequestKind;
    uint32_t deviceId = 0;
    uint32_t sessionStamp = 0;
    uint16_t sequence = 0;
    uint16_t flags = 0;
    uint16_t dataLength = 0;
};

// The caller guarantees kHeaderSize readable bytes.
inline PacketHeader readHeader(const uint8_t *p)
{
    PacketHeader h;
    h.version = p[offset::version];
    h.kind = p[offset::kind];
    h.deviceId = load32(p + offset::deviceId);
    h.sessionStamp = load32(p + offset::sessionStamp);
    h.sequence = load16(p + offset::sequence);
    h.flags = load16(p + offset::flags);
    h.dataLength = load16(p + offset::dataLength);
    return h;
}

inline void writeHeader(uint8_t *p, const PacketHeader &h)
{
    p[offset::version] = h.version;
    p[offset::kind] = h.kind;
    store32(p + offset::deviceId, h.deviceId);
    store32(p + offset::sessionStamp, h.sessionStamp);
    store16(p + offset::sequence, h.sequence);
    store16(p + offset::flags, h.flags);
    store16(p + offset::dataLength, h.dataLength);
}

// A session's first packet and its reply carry the long trailer.
constexpr unsigned trailerSize(uint16_t sequence)
{
    return sequence == kFirstSequence ? kLongTrailerSize : kShortTrailerSize;
}

// Header present, tag area and trailer within the datagram, version 1.
inline bool isWellFormedDatagram(const uint8_t *datagram, unsigned length)
{
    if (length < kHeaderSize)
        return false;
    const unsigned dataLength = load16(datagram + offset::dataLength);
    const uint16_t sequence = load16(datagram + offset::sequence);
    if (length < kHeaderSize + dataLength + trailerSize(sequence))
        return false;
    return datagram[offset::version] == kProtocolVersion;
}

struct Tag {
    uint16_t type = 0;
    uint16_t length = 0;
    const uint8_t *value = nullptr;
};

// Walks a tag area; ends at a tag of type 0, at a value that overruns the area,
// or when fewer than a tag head's bytes remain.
class TagReader {
public:
    TagReader(const uint8_t *area, unsigned length) : next_(area), remaining_(area ? length : 0) {}

    bool next(Tag &tag)
    {
        if (remaining_ < kTagHeadSize)
            return false;
        tag.type = load16(next_);
        tag.length = load16(next_ + 2);
        next_ += kTagHeadSize;
        remaining_ -= kTagHeadSize;
        if (tag.type == 0 || tag.length > remaining_) {
            remaining_ = 0;
            return false;
        }
        tag.value = next_;
        next_ += tag.length;
        remaining_ -= tag.length;
        return true;
    }

private:
    const uint8_t *next_;
    unsigned remaining_;
};

// Appends tags at an offset of a buffer with a fixed number of bytes left for tags.
class TagWriter {
public:
    TagWriter(uint8_t *buffer, unsigned position, unsigned remaining)
        : buffer_(buffer), position_(position), remaining_(remaining)
    {
    }

    bool add(unsigned type, unsigned length, const void *value)
    {
        if (remaining_ < kTagHeadSize || length > remaining_ - kTagHeadSize)
            return false;
        store16(buffer_ + position_, uint16_t(type));
        store16(buffer_ + position_ + 2, uint16_t(length));
        position_ += kTagHeadSize;
        if (length != 0)
            std::memcpy(buffer_ + position_, value, length);
        position_ += length;
        remaining_ -= kTagHeadSize + length;
        return true;
    }

    unsigned position() const { return position_; }
    unsigned remaining() const { return remaining_; }

private:
    uint8_t *buffer_;
    unsigned position_;
    unsigned remaining_;
};

}  // namespace zncp

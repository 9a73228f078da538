#pragma once
#include <cstdint>

#include "zncp_switches/parameter_block.h"

namespace zncph {

// Poll request tags: 1 device mode, 2..5 versions, 6 four bytes, 7 an address.
inline constexpr int kFirstPollTag = 1;
inline constexpr int kLastPollTag = 7;

// Status byte by which a device marks a reply as not to be trusted.
inline constexpr uint8_t kStatusInvalidReply = 5;

// The parameter block of one device, built from the tags of each poll reply. A reply
// that carries a tag with status 5 is discarded whole: the previous values stay.
class ParameterReport {
public:
    void clear();
    // responseAddress: the four bytes the reply came from, or null.
    void beginReply(uint8_t kind, const unsigned char *responseAddress);
    void addTag(int type, unsigned length, const unsigned char *payload, uint8_t status);
    // True when the reply is kept (masks final), false when it was discarded: a tag with
    // status 5, or no poll tag at all (a late answer to something else, such as a command).
    bool endReply();
    // The device's session is gone: everything reported so far counts as changed.
    void sessionLost();

    const ParameterBlock &block() const { return block_; }

private:
    void store(uint32_t &field, uint32_t value, uint32_t bit);
    void storeVersion(int version, bool valid, uint32_t value);

    ParameterBlock block_ = {};
    ParameterBlock saved_ = {};
    bool invalid_ = false;
    bool pollTagSeen_ = false;
};

}  // namespace zncph

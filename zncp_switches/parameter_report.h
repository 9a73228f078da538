#pragma once
#include <cstdint>

namespace zncph {

// Word indexes of the 28-word parameter block reported to the host.
enum ParameterWord : unsigned {
    kWordChanged = 0,
    kWordMode = 1,
    kWordUnused = 2,
    kWordTag7Address = 3,
    kWordTag2 = 4,   // tags 2..5: four words each, from bits 28..31, 24..27, 16..23, 0..15
    kWordTag6 = 20,  // four payload bytes, one per word
    kWordKindHigh = 24,
    kWordKindLow = 25,
    kWordPresent = 26,
    kWordResponseAddress = 27,
    kParameterWords = 28,
};

// Bits of the changed and present masks.
enum ParameterBit : uint32_t {
    kBitMode = 0x001,
    kBitUnused = 0x002,
    kBitTag7Address = 0x004,
    kBitTag2 = 0x008,  // tags 2..5: 0x008 << (tag - 2)
    kBitTag6 = 0x080,
    kBitKind = 0x100,
    kBitResponseAddress = 0x200,
};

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

    const uint32_t *words() const { return words_; }

private:
    void store(unsigned word, uint32_t value, uint32_t bit);
    void storeVersion(unsigned firstWord, uint32_t bit, bool valid, uint32_t value);

    uint32_t words_[kParameterWords] = {};
    uint32_t saved_[kParameterWords] = {};
    bool invalid_ = false;
    bool pollTagSeen_ = false;
};

}  // namespace zncph

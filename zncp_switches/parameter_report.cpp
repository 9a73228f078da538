#include "zncp_switches/parameter_report.h"

#include <cstring>

#include "zncp_switches/little_endian.h"

namespace zncph {

namespace {

constexpr unsigned kValueBytes = 4;

}  // namespace

void ParameterReport::clear()
{
    std::memset(words_, 0, sizeof words_);
    invalid_ = false;
}

void ParameterReport::beginReply(uint8_t kind, const unsigned char *responseAddress)
{
    std::memcpy(saved_, words_, sizeof words_);
    invalid_ = false;
    pollTagSeen_ = false;
    words_[kWordChanged] = 0;
    words_[kWordPresent] = kind != 0 ? uint32_t(kBitKind) : 0u;
    store(kWordKindHigh, kind >> 4, kBitKind);
    store(kWordKindLow, kind & 15, kBitKind);
    uint32_t address = 0;
    if (responseAddress != nullptr) {
        std::memcpy(&address, responseAddress, sizeof address);
        words_[kWordPresent] |= kBitResponseAddress;
    }
    store(kWordResponseAddress, address, kBitResponseAddress);
}

void ParameterReport::store(unsigned word, uint32_t value, uint32_t bit)
{
    if (words_[word] != value) {
        words_[word] = value;
        words_[kWordChanged] |= bit;
    }
}

void ParameterReport::storeVersion(unsigned firstWord, uint32_t bit, bool valid, uint32_t value)
{
    if (!valid)
        value = 0;
    if (value != 0)
        words_[kWordPresent] |= bit;
    store(firstWord, value >> 28, bit);
    store(firstWord + 1, (value >> 24) & 15, bit);
    store(firstWord + 2, (value >> 16) & 255, bit);
    store(firstWord + 3, value & 65535, bit);
}

void ParameterReport::addTag(int type, unsigned length, const unsigned char *payload, uint8_t status)
{
    if (status == kStatusInvalidReply) {
        invalid_ = true;
        return;
    }
    if (type >= kFirstPollTag && type <= kLastPollTag)
        pollTagSeen_ = true;
    const bool ok = status == 0 && payload != nullptr;
    switch (type) {
    case 1: {
        const bool present = ok && length > 0;
        if (present)
            words_[kWordPresent] |= kBitMode;
        store(kWordMode, present ? payload[0] : 0, kBitMode);
        break;
    }
    case 2:
    case 3:
    case 4:
    case 5: {
        const bool valid = ok && length >= kValueBytes;
        const unsigned index = unsigned(type - 2);
        storeVersion(kWordTag2 + 4 * index, kBitTag2 << index, valid, valid ? readLe32(payload) : 0);
        break;
    }
    case 6: {
        const bool present = ok && length >= kValueBytes && readLe32(payload) != 0;
        if (present)
            words_[kWordPresent] |= kBitTag6;
        for (unsigned i = 0; i < kValueBytes; ++i)
            store(kWordTag6 + i, present ? payload[i] : 0, kBitTag6);
        break;
    }
    case 7: {
        const uint32_t value = ok && length == kValueBytes ? readLe32(payload) : 0;
        if (value != 0)
            words_[kWordPresent] |= kBitTag7Address;
        store(kWordTag7Address, value, kBitTag7Address);
        break;
    }
    default:
        break;
    }
}

bool ParameterReport::endReply()
{
    if (invalid_ || !pollTagSeen_) {
        std::memcpy(words_, saved_, sizeof words_);
        return false;
    }
    words_[kWordChanged] |= words_[kWordPresent] ^ saved_[kWordPresent];
    return true;
}

void ParameterReport::sessionLost()
{
    words_[kWordChanged] = words_[kWordPresent];
    words_[kWordPresent] = 0;
}

}  // namespace zncph

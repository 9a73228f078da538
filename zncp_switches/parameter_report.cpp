/*
 * Builds one device's parameter block from a poll reply as a unit. beginReply saves a copy of the
 * block and starts fresh masks, addTag writes each tag's value, and endReply either keeps the
 * result or puts the saved copy back. Every write goes through store, which sets a change bit only
 * when the value differs. Calls for one reply must come in that order.
 */
#include "zncp_switches/parameter_report.h"

#include <cstring>

#include "zncp_switches/little_endian.h"

namespace zncph {

namespace {

constexpr unsigned kValueBytes = 4;

}  // namespace

void ParameterReport::clear()
{
    block_ = {};
    invalid_ = false;
}

void ParameterReport::beginReply(uint8_t kind, const unsigned char *responseAddress)
{
    saved_ = block_;
    invalid_ = false;
    pollTagSeen_ = false;
    block_.changedMask = 0;
    // Presence is rebuilt for each reply, so a field whose tag this reply lacks ends up absent.
    block_.presentMask = kind != 0 ? uint32_t(kBitProtocolVersion) : 0u;
    // The kind byte holds two version parts, high nibble first: kind 0x21 stores 2 and 1.
    store(block_.protocolVersion[0], kind >> 4, kBitProtocolVersion);
    store(block_.protocolVersion[1], kind & 15, kBitProtocolVersion);
    uint32_t address = 0;
    if (responseAddress != nullptr) {
        std::memcpy(&address, responseAddress, sizeof address);
        block_.presentMask |= kBitResponseAddress;
    }
    store(block_.responseAddress, address, kBitResponseAddress);
}

void ParameterReport::store(uint32_t &field, uint32_t value, uint32_t bit)
{
    if (field != value) {
        field = value;
        block_.changedMask |= bit;
    }
}

void ParameterReport::storeVersion(int version, bool valid, uint32_t value)
{
    const uint32_t bit = kVersionBits[version];
    uint32_t *parts = versionParts(block_, version);
    if (!valid)
        value = 0;
    if (value != 0)
        block_.presentMask |= bit;
    // The value splits into 4, 4, 8 and 16 bits: 0x12030004 gives 1, 2, 3, 4.
    store(parts[0], value >> 28, bit);
    store(parts[1], (value >> 24) & 15, bit);
    store(parts[2], (value >> 16) & 255, bit);
    store(parts[3], value & 65535, bit);
}

void ParameterReport::addTag(int type, unsigned length, const unsigned char *payload, uint8_t status)
{
    if (status == kStatusInvalidReply) {
        // Later tags still arrive, but the reply is already lost and endReply restores the saved
        // block.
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
            block_.presentMask |= kBitDeviceMode;
        store(block_.deviceMode, present ? payload[0] : 0, kBitDeviceMode);
        break;
    }
    case 2:
    case 3:
    case 4:
    case 5: {
        const bool valid = ok && length >= kValueBytes;
        storeVersion(type - 2, valid, valid ? readLe32(payload) : 0);
        break;
    }
    case 6: {
        // Four zero bytes count as no revision.
        const bool present = ok && length >= kValueBytes && readLe32(payload) != 0;
        if (present)
            block_.presentMask |= kBitHardwareRevision;
        for (unsigned i = 0; i < kValueBytes; ++i)
            store(block_.hardwareRevision[i], present ? payload[i] : 0, kBitHardwareRevision);
        break;
    }
    case 7: {
        // Only an exact four-byte payload is read; any other length leaves the address 0 and
        // absent.
        const uint32_t value = ok && length == kValueBytes ? readLe32(payload) : 0;
        if (value != 0)
            block_.presentMask |= kBitReportedAddress;
        store(block_.reportedAddress, value, kBitReportedAddress);
        break;
    }
    default:
        break;
    }
}

bool ParameterReport::endReply()
{
    if (invalid_ || !pollTagSeen_) {
        block_ = saved_;
        return false;
    }
    // A field that appeared or vanished counts as changed even when its stored value stayed equal.
    block_.changedMask |= block_.presentMask ^ saved_.presentMask;
    return true;
}

void ParameterReport::sessionLost()
{
    // Values stay, but each field that was present is flagged changed and becomes absent.
    block_.changedMask = block_.presentMask;
    block_.presentMask = 0;
}

}  // namespace zncph

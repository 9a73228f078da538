#pragma once
// The parameter block of ZNCPH_EVENT_PARAMETERS, as the switch library fills it from a poll
// reply and the locator shows it. Names follow the locator's parameter table; the tag that
// carries each value is noted beside it.
#include <cstddef>
#include <cstdint>

namespace zncph {

// 28 words; payload words of a tag are read little-endian.
struct ParameterBlock {
    uint32_t changedMask;              // values that differ from the previous report
    uint32_t deviceMode;               // tag 1: 1 recovery, 3 update, 4 normal
    uint32_t unused;                   // never filled
    uint32_t reportedAddress;          // tag 7: an IPv4 address as received
    uint32_t bootLoaderVersion[4];     // tag 2, split into bits 28..31, 24..27, 16..23, 0..15
    uint32_t firmwareVersion[4];       // tag 3, split the same way
    uint32_t applicationVersion[4];    // tag 4, split the same way
    uint32_t configurationVersion[4];  // tag 5, split the same way
    uint32_t hardwareRevision[4];      // tag 6: its four payload bytes in wire order
    uint32_t protocolVersion[2];       // the reply's kind byte: high nibble, low nibble
    uint32_t presentMask;              // values the device reported in this reply
    uint32_t responseAddress;          // where the reply came from, network order; 0: unknown
};
static_assert(sizeof(ParameterBlock) == 112, "the parameter block is 28 words");
static_assert(offsetof(ParameterBlock, bootLoaderVersion) == 4 * 4 &&
                  offsetof(ParameterBlock, hardwareRevision) == 20 * 4 &&
                  offsetof(ParameterBlock, presentMask) == 26 * 4,
              "word positions of the parameter block");

// Bits of the changed and present masks.
enum ParameterBit : uint32_t {
    kBitDeviceMode = 0x001,
    kBitUnused = 0x002,  // never set
    kBitReportedAddress = 0x004,
    kBitBootLoaderVersion = 0x008,
    kBitFirmwareVersion = 0x010,
    kBitApplicationVersion = 0x020,
    kBitConfigurationVersion = 0x040,
    kBitHardwareRevision = 0x080,
    kBitProtocolVersion = 0x100,
    kBitResponseAddress = 0x200,
};

// The four versions in tag order (tags 2..5), for what treats them alike.
inline constexpr int kVersionCount = 4;
inline constexpr uint32_t kVersionBits[kVersionCount] = {kBitBootLoaderVersion, kBitFirmwareVersion,
                                                         kBitApplicationVersion, kBitConfigurationVersion};

// The parts of version `version` (0..3) of a block, const or not.
template <class Block>
auto versionParts(Block &block, int version) -> decltype(&block.bootLoaderVersion[0])
{
    decltype(&block.bootLoaderVersion)
        const parts[kVersionCount] = {&block.bootLoaderVersion, &block.firmwareVersion,
                                      &block.applicationVersion, &block.configurationVersion};
    return *parts[version];
}

}  // namespace zncph

#pragma once
// A device's Ethernet address follows from its identifier, which lets the protocol
// library confirm a device's IPv4 address in the system ARP table.
// Shared by zncp_lib, the locator and zncpsim; header-only so nothing is exported.
#include <array>
#include <cstdint>

namespace zncp {

// Locally administered prefix of the maker; the third byte is the identifier's top byte.
inline constexpr std::array<uint8_t, 3> kDeviceMacPrefix = {0x02, 0x51, 0xE3};

using MacAddress = std::array<uint8_t, 6>;

// Prefix followed by identifier bits 16..23, 8..15 and 0..7.
constexpr MacAddress deviceMac(uint32_t deviceId)
{
    return {kDeviceMacPrefix[0],     kDeviceMacPrefix[1],    kDeviceMacPrefix[2],
            uint8_t(deviceId >> 16), uint8_t(deviceId >> 8), uint8_t(deviceId)};
}

}  // namespace zncp

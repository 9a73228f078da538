#pragma once
// Device identifier from model code and factory number, shared by the locator and zncpsim.
// Header-only so nothing is exported.
#include <array>
#include <cstdint>

namespace zncp {

inline constexpr uint32_t kDeviceIdBase = 0xE3000000u;
inline constexpr uint32_t kFactoryNumberMask = 0x3FFFFu;
inline constexpr unsigned kFamilyShift = 18;
inline constexpr uint32_t kUnknownFamily = 63;
// Factory number of the demo device, which the locator simulates itself.
inline constexpr uint32_t kDemoFactoryNumber = 100;
inline constexpr uint32_t kDemoDeviceId = 0xE3140064u;

struct DeviceFamily {
    uint8_t modelCodeHighByte;
    uint8_t family;
};

// The family number comes from the high byte of the 16-bit model code.
inline constexpr std::array<DeviceFamily, 7> kDeviceFamilies = {{
    {0x11, 1},
    {0x12, 2},
    {0x13, 3},
    {0x14, 4},
    {0x51, 5},
    {0x52, 6},
    {0x53, 7},
}};

constexpr uint32_t deviceFamily(uint32_t modelCode)
{
    const uint8_t high = uint8_t(modelCode >> 8);
    for (const DeviceFamily &row : kDeviceFamilies)
        if (row.modelCodeHighByte == high)
            return row.family;
    return kUnknownFamily;
}

constexpr uint32_t deviceIdentifier(uint32_t modelCode, uint32_t factoryNumber)
{
    return kDeviceIdBase | (deviceFamily(modelCode) << kFamilyShift) | (factoryNumber & kFactoryNumberMask);
}

static_assert(deviceIdentifier(0x5101, kDemoFactoryNumber) == kDemoDeviceId);

}  // namespace zncp

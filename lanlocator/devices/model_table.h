#pragma once
#include <cstdint>
#include <span>
#include <string>

// The device families the locator knows. The model-list text is what the
// configuration file stores, so it never changes with the language.
struct DeviceModel {
    const char *listText;
    uint32_t code;    // 16-bit model code; its high byte selects the family
    uint32_t nameId;  // display name in the locale bundle
};

std::span<const DeviceModel> deviceModels();
const DeviceModel &defaultDeviceModel();
// The row with this code, or null.
const DeviceModel *modelByCode(uint32_t code);
// The row whose list text equals text ignoring case, or null.
const DeviceModel *modelByListText(const char *text);

// The 22-character key a new device starts with.
std::string defaultDeviceKey();

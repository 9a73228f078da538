#pragma once
#include "lanlocator/devices/device_record.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The FIELD=VALUE words of --add-device and --set-device, checked as the properties dialog
// checks its fields and applied to a configuration block. The key comes apart, as it is
// read from standard input rather than the command line.
using DeviceFieldList = std::vector<std::pair<std::string, std::string>>;

// Applies the fields to `config`; false with the reason (the window's text where it has one)
// when a value is refused. Names, duplicates and capacity are the list's to check.
bool applyDeviceFields(const DeviceFieldList &fields, const std::optional<std::string> &key,
                       DeviceConfiguration &config, std::string &reason);

// A device key as typed or piped: its line end taken off; nullopt when it is empty, longer than
// a key or holds control characters.
std::optional<std::string> deviceKeyOf(std::string text);

// The identifier of NAME-OR-ID when it is written as one ("E3140065" or "0xE3140065").
std::optional<uint32_t> deviceIdentifierOf(const std::string &text);

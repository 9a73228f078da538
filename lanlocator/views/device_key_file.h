#pragma once
#include <optional>
#include <string>
#include <string_view>

// Device access keys kept in files: exactly 22 characters, optionally followed by one CR or
// one LF. Only the first kDeviceKeyFileReadLimit bytes of a file are looked at.
inline constexpr size_t kDeviceKeyLength = 22;
inline constexpr size_t kDeviceKeyFileReadLimit = 25;

// The key held by `head` (the first bytes of a file), or nullopt when they hold none.
std::optional<std::string> deviceKeyFromFileHead(std::string_view head);
// The key of the file at `path`, or nullopt when it cannot be read or holds none.
std::optional<std::string> readDeviceKeyFile(const std::string &path);

/*
 * Finds a device key in the first bytes of a file. readDeviceKeyFile reads at most
 * kDeviceKeyFileReadLimit bytes and passes them to deviceKeyFromFileHead, which accepts exactly
 * kDeviceKeyLength characters with no control characters.
 */
#include "lanlocator/views/device_key_file.h"

#include <algorithm>
#include <fstream>

std::optional<std::string> deviceKeyFromFileHead(std::string_view head)
{
    // Only one line end is dropped. Example: 23 bytes ending in LF become the 22-byte key. A key
    // followed by CR LF keeps 24 bytes and is refused.
    if (head.size() == kDeviceKeyLength + 1 && (head.back() == '\r' || head.back() == '\n'))
        head.remove_suffix(1);
    if (head.size() != kDeviceKeyLength)
        return std::nullopt;
    // A control character (NUL above all) would cut or garble the key in the record.
    if (std::any_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return std::nullopt;
    return std::string(head);
}

std::optional<std::string> readDeviceKeyFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string head(kDeviceKeyFileReadLimit, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // gcount is the number of bytes actually read, so a file shorter than the limit gives a head
    // of its own length.
    head.resize(static_cast<size_t>(file.gcount()));
    return deviceKeyFromFileHead(head);
}

/*
 * Holds the fixed table of known models, looks rows up by code or by list text, and builds the
 * default key by a strided walk over a 62-character alphabet.
 */
#include "lanlocator/devices/model_table.h"

#include "lanlocator/resources/string_ids.h"
#include "qscrt/str_util.h"

namespace {

constexpr DeviceModel kModels[] = {
    {"QV-5100/QV-5120", 0x5101, resources::ids::kModelName1},
    {"QV-5200/QV-5240", 0x5201, resources::ids::kModelName2},
    {"QV-5300", 0x5301, resources::ids::kModelName3},
};

constexpr size_t kDeviceKeyLength = 22;
constexpr char kKeyAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kKeyAlphabetSize = sizeof kKeyAlphabet - 1;
// Walks the alphabet with a stride prime to its size, so the default key repeats no character.
constexpr size_t kKeyStride = 17;
constexpr size_t kKeyStart = 29;

}  // namespace

std::span<const DeviceModel> deviceModels()
{
    return kModels;
}

const DeviceModel &defaultDeviceModel()
{
    return kModels[0];
}

const DeviceModel *modelByCode(uint32_t code)
{
    // Linear scan; the first row with the code wins, and an unknown code gives null.
    for (const DeviceModel &m : kModels)
        if (m.code == code)
            return &m;
    return nullptr;
}

const DeviceModel *modelByListText(const char *text)
{
    // Compared ignoring case through st_stricmp.
    for (const DeviceModel &m : kModels)
        if (st_stricmp(m.listText, text) == 0)
            return &m;
    return nullptr;
}

std::string defaultDeviceKey()
{
    std::string key;
    // The index is (29 + 17·i) mod 62, so i = 0, 1, 2 give 29, 46 and 1; since 17 and 62 share no
    // factor, the 22 indices are all distinct.
    for (size_t i = 0; i < kDeviceKeyLength; ++i)
        key += kKeyAlphabet[(kKeyStart + i * kKeyStride) % kKeyAlphabetSize];
    return key;
}

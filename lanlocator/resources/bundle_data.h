#pragma once
#include <cstdint>

// The tables a generated bundle source defines (lanlocator_bundle_compiler) and
// bundle_exports.cpp serves through the bundle's C interface.
namespace bundle_data {

struct Entry {
    uint32_t type;
    uint32_t id;
    uint32_t offset;  // into kBlob
    uint32_t size;    // without the NUL that follows every resource
};

extern const unsigned char kBlob[];
extern const Entry kEntries[];  // ascending by (type, id)
extern const uint32_t kEntryCount;
extern const uint16_t kLanguages[];
extern const uint32_t kLanguageCount;

}  // namespace bundle_data

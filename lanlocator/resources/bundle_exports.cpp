// Compiled into every locale bundle: the C interface over the generated tables.
#include <algorithm>

#include "lanlocator/resources/bundle_abi.h"
#include "lanlocator/resources/bundle_data.h"

// Default visibility keeps the entry points visible to dlsym even when the bundle hides its other
// symbols.
#define BUNDLE_EXPORT extern "C" __attribute__((visibility("default")))

BUNDLE_EXPORT uint32_t lanlocator_bundle_format()
{
    return resources::kBundleFormatVersion;
}

BUNDLE_EXPORT uint32_t lanlocator_bundle_languages(uint16_t *out, uint32_t max)
{
    // A null out only reports the count; callers size a buffer, then call again.
    if (out)
        std::copy_n(bundle_data::kLanguages, std::min(max, bundle_data::kLanguageCount), out);
    return bundle_data::kLanguageCount;
}

BUNDLE_EXPORT const unsigned char *lanlocator_bundle_resource(uint32_t type, uint32_t id, uint32_t *size)
{
    const bundle_data::Entry *begin = bundle_data::kEntries;
    const bundle_data::Entry *end = begin + bundle_data::kEntryCount;
    // The binary search needs kEntries sorted by (type, id), the order in which the compiler's
    // std::map writes them.
    const bundle_data::Entry *found =
        std::lower_bound(begin, end, std::pair{type, id}, [](const bundle_data::Entry &e, const auto &key) {
            return std::pair{e.type, e.id} < key;
        });
    // lower_bound may land on a neighbouring entry, so the exact key is checked.
    if (found == end || found->type != type || found->id != id)
        return nullptr;
    if (size)
        *size = found->size;
    return bundle_data::kBlob + found->offset;
}

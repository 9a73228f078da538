#pragma once
#include <cstdint>

// The C interface every locale bundle (locales/lanlocator-<lang>.so) exports. The loader
// resolves these three names; a bundle whose format version differs is not used.
//
// Resources are addressed by (type, numeric id), ids being per type. Every resource is
// stored with a terminating NUL byte that its size does not count, so strings (UTF-8),
// .ui documents and JSON texts can be used as C strings directly.

namespace resources {

// Resource types, numbered as on the platform the identifiers come from.
enum class ResourceType : uint32_t {
    Bitmap = 2,       // PNG
    Menu = 4,         // JSON
    Dialog = 5,       // Qt Designer .ui document
    String = 6,       // UTF-8 text, printf format where the using code says so
    Accelerator = 9,  // JSON
    Icon = 14,        // PNG
    Version = 16,     // id 1: the languages served, little-endian 16-bit LANGIDs
};

inline constexpr uint32_t kBundleFormatVersion = 1;
inline constexpr uint32_t kVersionResourceId = 1;

}  // namespace resources

extern "C" {
// kBundleFormatVersion of the bundle.
using lanlocator_bundle_format_fn = uint32_t (*)();
// Copies at most `max` language ids into `out` (may be null) and returns how many the bundle serves.
using lanlocator_bundle_languages_fn = uint32_t (*)(uint16_t *out, uint32_t max);
// The bytes of a resource, or null when the bundle has none; *size gets their count.
using lanlocator_bundle_resource_fn = const unsigned char *(*)(uint32_t type, uint32_t id, uint32_t *size);
}

namespace resources {
inline constexpr const char *kBundleFormatSymbol = "lanlocator_bundle_format";
inline constexpr const char *kBundleLanguagesSymbol = "lanlocator_bundle_languages";
inline constexpr const char *kBundleResourceSymbol = "lanlocator_bundle_resource";
}  // namespace resources

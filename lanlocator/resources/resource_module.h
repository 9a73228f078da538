#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lanlocator/resources/bundle_abi.h"

namespace resources {

// One loaded locale bundle. Immutable once loaded, so it may be shared between the UI thread
// and the device layer; the library stays loaded as long as any holder keeps the module.
class CResourceModule {
public:
    // Loads the bundle at `path`; null when it cannot be loaded, lacks an entry point or has
    // another format version.
    static std::shared_ptr<const CResourceModule> load(const std::string &path);
    ~CResourceModule();
    CResourceModule(const CResourceModule &) = delete;
    CResourceModule &operator=(const CResourceModule &) = delete;

    const std::string &path() const { return path_; }
    // Languages the bundle serves, in the bundle's order, 0 left out.
    std::vector<uint16_t> languages() const;
    // The bytes of a resource (without the terminating NUL), empty span when missing.
    std::span<const unsigned char> resource(ResourceType type, uint32_t id) const;
    bool hasResource(ResourceType type, uint32_t id) const;
    // A string resource as UTF-8; nullopt when the bundle has no such string.
    std::optional<std::string_view> string(uint32_t id) const;

private:
    CResourceModule(std::string path, void *handle, lanlocator_bundle_languages_fn languages,
                    lanlocator_bundle_resource_fn resource);

    std::string path_;
    void *handle_;
    lanlocator_bundle_languages_fn languages_;
    lanlocator_bundle_resource_fn resource_;
};

}  // namespace resources

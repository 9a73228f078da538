/*
 * Wraps one dlopen'ed locale bundle. load() resolves the three entry points and checks the format
 * version, closing the handle on any failure; after that the module owns the handle and closes it
 * when the last shared_ptr drops it. Spans and views returned by lookups point into the library
 * and stay valid only while the module is held.
 */
#include "lanlocator/resources/resource_module.h"

#include <dlfcn.h>

namespace resources {

std::shared_ptr<const CResourceModule> CResourceModule::load(const std::string &path)
{
    // RTLD_LOCAL: bundles export the same names, each must resolve to its own.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    auto format = reinterpret_cast<lanlocator_bundle_format_fn>(dlsym(handle, kBundleFormatSymbol));
    auto languages = reinterpret_cast<lanlocator_bundle_languages_fn>(dlsym(handle, kBundleLanguagesSymbol));
    auto resource = reinterpret_cast<lanlocator_bundle_resource_fn>(dlsym(handle, kBundleResourceSymbol));
    if (!format || !languages || !resource || format() != kBundleFormatVersion) {
        dlclose(handle);
        return nullptr;
    }
    // The private constructor rules out make_shared, hence new.
    return std::shared_ptr<const CResourceModule>(new CResourceModule(path, handle, languages, resource));
}

CResourceModule::CResourceModule(std::string path, void *handle, lanlocator_bundle_languages_fn languages,
                                 lanlocator_bundle_resource_fn resource)
    : path_(std::move(path)), handle_(handle), languages_(languages), resource_(resource)
{
}

CResourceModule::~CResourceModule()
{
    dlclose(handle_);
}

std::vector<uint16_t> CResourceModule::languages() const
{
    // A null buffer returns the count; the second call fills a vector of that size. 0 ids are
    // dropped, so select(0) can never match an entry.
    std::vector<uint16_t> list(languages_(nullptr, 0));
    list.resize(languages_(list.data(), static_cast<uint32_t>(list.size())));
    std::erase(list, uint16_t{0});
    return list;
}

std::span<const unsigned char> CResourceModule::resource(ResourceType type, uint32_t id) const
{
    uint32_t size = 0;
    // An empty span also results from a present resource of size 0; hasResource() tells the two
    // apart.
    const unsigned char *data = resource_(static_cast<uint32_t>(type), id, &size);
    if (!data)
        return {};
    return {data, size};
}

bool CResourceModule::hasResource(ResourceType type, uint32_t id) const
{
    uint32_t size = 0;
    return resource_(static_cast<uint32_t>(type), id, &size) != nullptr;
}

std::optional<std::string_view> CResourceModule::string(uint32_t id) const
{
    uint32_t size = 0;
    const unsigned char *data = resource_(static_cast<uint32_t>(ResourceType::String), id, &size);
    if (!data)
        return std::nullopt;
    // size excludes the trailing NUL, yet that NUL lets data() serve as a C string.
    return std::string_view(reinterpret_cast<const char *>(data), size);
}

}  // namespace resources

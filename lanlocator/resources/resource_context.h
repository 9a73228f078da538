#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lanlocator/resources/resource_module.h"
#include "lanlocator/resources/text_format.h"

// The application's current resource module: every text, menu, dialog and image is loaded
// from it. CLocaleCatalog::select() sets it; the application object may set it too. Any
// thread may read it; a module replaced while in use stays loaded until its last user drops it.
namespace resources {

std::shared_ptr<const CResourceModule> currentModule();
void setCurrentModule(std::shared_ptr<const CResourceModule> module);

// A string of the current module; nullopt when there is no module or no such string.
std::optional<std::string> loadString(uint32_t id);

// The string `id` of the current module filled with `args`; empty when the string is missing.
std::string formatStringArgs(uint32_t id, std::initializer_list<FormatArg> args);

template <class... Args>
std::string formatString(uint32_t id, const Args &...args)
{
    return formatStringArgs(id, {FormatArg(args)...});
}

}  // namespace resources

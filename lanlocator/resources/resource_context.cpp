/*
 * Holds the one process-wide current resource module behind a mutex and reads strings from it.
 * Callers get a shared_ptr copy under the lock, so a module replaced meanwhile stays loaded while
 * they use it.
 */
#include "lanlocator/resources/resource_context.h"

#include <mutex>
#include <utility>

namespace resources {

namespace {

// Function-local statics are built on first use, whatever the order of static initialisation.
std::mutex &moduleLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<const CResourceModule> &moduleSlot()
{
    static std::shared_ptr<const CResourceModule> module;
    return module;
}

}  // namespace

std::shared_ptr<const CResourceModule> currentModule()
{
    std::lock_guard guard(moduleLock());
    return moduleSlot();
}

void setCurrentModule(std::shared_ptr<const CResourceModule> module)
{
    std::shared_ptr<const CResourceModule> previous;
    {
        std::lock_guard guard(moduleLock());
        previous = std::exchange(moduleSlot(), std::move(module));
    }
    // `previous` unloads here, outside the lock, if nobody else holds it.
}

std::optional<std::string> loadString(uint32_t id)
{
    auto module = currentModule();
    if (!module)
        return std::nullopt;
    auto text = module->string(id);
    if (!text)
        return std::nullopt;
    // The view points into the bundle's memory, so it is copied before the local holder lets go of
    // the module.
    return std::string(*text);
}

std::string formatStringArgs(uint32_t id, std::initializer_list<FormatArg> args)
{
    auto module = currentModule();
    if (!module)
        return {};
    auto text = module->string(id);
    if (!text)
        return {};
    return formatText(*text, args);
}

}  // namespace resources

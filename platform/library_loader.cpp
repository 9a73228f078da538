/*
 * Wraps dlopen for one library at a time: load first drops any earlier handle, joins a bare name
 * to libraryDirectory(), and on failure keeps dlerror's text or else the path.
 */
#include "platform/library_loader.h"

#include "platform/install_layout.h"

#include <dlfcn.h>

namespace platform {

LibraryLoader::~LibraryLoader()
{
    unload();
}

bool LibraryLoader::load(const std::string &fileName)
{
    unload();
    const std::string path =
        fileName.find('/') == std::string::npos ? libraryDirectory() + "/" + fileName : fileName;
    // RTLD_NOW makes unresolved symbols fail the load here rather than at their first call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *why = dlerror();
        failure_ = why ? why : path;
        return false;
    }
    failure_.clear();
    return true;
}

void *LibraryLoader::symbol(const char *name) const
{
    if (!handle_)
        return nullptr;
    return dlsym(handle_, name);
}

void LibraryLoader::unload()
{
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

}  // namespace platform

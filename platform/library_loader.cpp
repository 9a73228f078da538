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
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char *why = dlerror();
        m_failure = why ? why : path;
        return false;
    }
    m_failure.clear();
    return true;
}

void *LibraryLoader::symbol(const char *name) const
{
    if (!m_handle)
        return nullptr;
    return dlsym(m_handle, name);
}

void LibraryLoader::unload()
{
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

}  // namespace platform

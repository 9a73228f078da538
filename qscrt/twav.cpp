/*
 * Forwards the three twav entry points to functions of a shared library, loaded once on the first
 * call from below the working directory. When the library or a function is missing, the call
 * returns TWAV_NO_PLUGIN instead.
 */
#include "qscrt/twav.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

constexpr char kPluginPath[] = "/wvp/wvpfile.so";

using plugin_function = int (*)(void *, void *, void *, void *);

class plugin {
public:
    // A function-local static: it is built on the first call and torn down at exit, when the
    // destructor unloads the library.
    static plugin &instance()
    {
        static plugin loaded;
        return loaded;
    }
    plugin_function open = nullptr;
    plugin_function close = nullptr;
    plugin_function get_compression = nullptr;

    ~plugin()
    {
        if (library_)
            dlclose(library_);
    }

private:
    plugin()
    {
        // The working directory is read once, here, so changing it later does not move the
        // plug-in; if getcwd fails, every pointer stays null.
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return;
        // With RTLD_NOW, dlopen resolves every symbol at load, so a library with unresolved
        // dependencies fails here and leaves all three functions missing.
        library_ = dlopen((std::string(cwd) + kPluginPath).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library_)
            return;
        open = reinterpret_cast<plugin_function>(dlsym(library_, "twav_open"));
        close = reinterpret_cast<plugin_function>(dlsym(library_, "twav_close"));
        get_compression = reinterpret_cast<plugin_function>(dlsym(library_, "twav_get_compression"));
        // A plug-in linked against this library must not resolve to our own forwarders.
        if (open == &twav_open)
            open = nullptr;
        if (close == &twav_close)
            close = nullptr;
        if (get_compression == &twav_get_compression)
            get_compression = nullptr;
    }
    void *library_ = nullptr;
};

int forward(plugin_function function, void *a1, void *a2, void *a3, void *a4)
{
    // A null pointer, from a missing library or symbol, gives TWAV_NO_PLUGIN without calling
    // anything.
    return function ? function(a1, a2, a3, a4) : TWAV_NO_PLUGIN;
}

}  // namespace

extern "C" {

int twav_open(void *a1, void *a2, void *a3, void *a4)
{
    return forward(plugin::instance().open, a1, a2, a3, a4);
}

int twav_close(void *a1, void *a2, void *a3, void *a4)
{
    return forward(plugin::instance().close, a1, a2, a3, a4);
}

int twav_get_compression(void *a1, void *a2, void *a3, void *a4)
{
    return forward(plugin::instance().get_compression, a1, a2, a3, a4);
}

}  // extern "C"

#pragma once
#include <string>

namespace platform {

// A shared library loaded by file name from the program's directory (its private library
// directory when installed), the way the programs expect run-time libraries beside
// themselves. Not copyable.
class LibraryLoader {
public:
    LibraryLoader() = default;
    ~LibraryLoader();
    LibraryLoader(const LibraryLoader &) = delete;
    LibraryLoader &operator=(const LibraryLoader &) = delete;

    // Loads <library directory>/<fileName>; a name with a slash is taken as a path.
    bool load(const std::string &fileName);
    bool isLoaded() const { return handle_ != nullptr; }
    // Address of an exported symbol, or null when missing or nothing is loaded.
    void *symbol(const char *name) const;
    void unload();
    // Why the last load failed (the loader's own text).
    const std::string &failure() const { return failure_; }

private:
    void *handle_ = nullptr;
    std::string failure_;
};

}  // namespace platform

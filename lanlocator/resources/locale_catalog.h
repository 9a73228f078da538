#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lanlocator/resources/resource_module.h"

namespace resources {

struct LocaleEntry {
    uint16_t language;  // LANGID, never 0
    std::string path;   // full path of the bundle
};

// The available locale bundles and the selected one. Discovery lists every bundle matching
// "locales/lanlocator-*.so" (file names in ascending order) with each language it serves;
// no two entries share a language. Selection loads the bundle for a language with the
// fallbacks: that language, else the user's interface language, else the first entry.
// Used from the UI thread only; the selected module is published through setCurrentModule().
class CLocaleCatalog {
public:
    static constexpr const char *kBundleDirectory = "locales";
    static constexpr const char *kBundlePrefix = "lanlocator-";
    static constexpr const char *kBundleSuffix = ".so";

    // Lists the bundles in <directory>/locales and selects the default (language 0 never
    // matches). Returns false when no bundle was found or none could be loaded.
    bool discover(const std::string &directory);
    const std::vector<LocaleEntry> &entries() const { return entries_; }

    // Loads the bundle chosen for `language` as above. On failure the previous module stays.
    // On success it becomes the current module (resource_context.h) and language() is the
    // requested language when it matched, else the user's interface language.
    bool select(uint16_t language);
    uint16_t language() const { return language_; }
    std::shared_ptr<const CResourceModule> module() const { return module_; }

    // Overrides the user's interface language (tests; 0 returns to the environment's).
    void setUserLanguage(uint16_t language) { userLanguage_ = language; }

private:
    uint16_t userLanguage() const;

    std::vector<LocaleEntry> entries_;
    std::shared_ptr<const CResourceModule> module_;
    uint16_t language_ = 0;
    uint16_t userLanguage_ = 0;
};

}  // namespace resources

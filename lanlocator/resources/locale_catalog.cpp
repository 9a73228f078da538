/*
 * Lists locale bundles and loads the one for a language. discover() loads each bundle only to read
 * its languages, keeping the first file in sorted name order for each language, then runs
 * select(0). select() falls back to the user's interface language, then to the first entry, and
 * replaces and publishes the held module only after its load succeeds.
 */
#include "lanlocator/resources/locale_catalog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/ui_language.h"

namespace resources {

namespace {

bool isBundleName(const std::string &name)
{
    const std::string_view prefix = CLocaleCatalog::kBundlePrefix;
    const std::string_view suffix = CLocaleCatalog::kBundleSuffix;
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

std::vector<std::string> bundleFiles(const std::filesystem::path &folder)
{
    std::vector<std::string> files;
    std::error_code error;
    // Any filesystem error ends the listing, so a missing folder gives an empty list instead of an
    // exception.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file(error) && isBundleName(it->path().filename().string()))
            files.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting makes the bundle that wins a shared language
    // repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

bool CLocaleCatalog::discover(const std::string &directory)
{
    entries_.clear();
    // An empty directory means the current working directory.
    const std::filesystem::path base =
        directory.empty() ? std::filesystem::path(".") : std::filesystem::path(directory);
    for (const std::string &file : bundleFiles(base / kBundleDirectory)) {
        auto module = CResourceModule::load(file);
        if (!module)
            continue;
        for (uint16_t language : module->languages()) {
            const bool known =
                std::any_of(entries_.begin(), entries_.end(),
                            [language](const LocaleEntry &e) { return e.language == language; });
            // If lanlocator-a.so and lanlocator-b.so both serve 1031, only lanlocator-a.so is
            // listed for it.
            if (!known)
                entries_.push_back({language, file});
        }
    }
    return select(0);
}

uint16_t CLocaleCatalog::userLanguage() const
{
    return userLanguage_ != 0 ? userLanguage_ : userInterfaceLanguage();
}

bool CLocaleCatalog::select(uint16_t language)
{
    auto find = [this](uint16_t wanted) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [wanted](const LocaleEntry &e) { return e.language == wanted; });
    };
    auto entry = find(language);
    uint16_t chosen = language;
    if (entry == entries_.end()) {  // language 0 never matches
        chosen = userLanguage();
        entry = find(chosen);
        if (entry == entries_.end())
            entry = entries_.begin();
    }
    // Reached only when entries_ is empty.
    if (entry == entries_.end())
        return false;
    auto module = CResourceModule::load(entry->path);
    if (!module)
        return false;
    // State changes only after a successful load, so a failed select() keeps the previous module
    // and language.
    module_ = std::move(module);
    language_ = chosen;
    setCurrentModule(module_);
    return true;
}

}  // namespace resources

#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lanlocator/resources/resource_module.h"
#include "lanlocator/resources/text_format.h"

namespace web {

// The locale bundles the pages speak, each loaded once and kept: a page is rendered in the
// language its browser asks for, whatever the locator's own language is.
class CPageTexts {
public:
    struct Language {
        std::string code;  // "en", "ru": what Accept-Language and the page's switch name
        uint16_t langId;
        std::shared_ptr<const resources::CResourceModule> module;
    };

    // Every bundle in <directory>/locales whose language has a two-letter code here.
    static CPageTexts discover(const std::string &directory);
    void add(const std::shared_ptr<const resources::CResourceModule> &module);

    const std::vector<Language> &languages() const { return languages_; }
    // The first of the tags that one of the bundles speaks, else the first bundle (English
    // when there is one); -1 when there is no bundle at all.
    int choose(const std::vector<std::string> &tags) const;
    // Index of the language with this code, or -1.
    int find(std::string_view code) const;

    // The text of `id` in the language; empty when missing.
    std::string text(int language, uint32_t id) const;
    std::string format(int language, uint32_t id, std::initializer_list<resources::FormatArg> args) const;

private:
    std::vector<Language> languages_;
};

}  // namespace web

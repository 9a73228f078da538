/*
 * Keeps the loaded locale modules in languages_, addressed by position: discover and add fill it
 * from LANGIDs mapped through the known-language table, find and choose turn codes into indices,
 * and text and format read strings by that index.
 */
#include "lanlocator/web/page_texts.h"

#include "lanlocator/resources/locale_catalog.h"

namespace web {

namespace {

struct KnownLanguage {
    uint16_t primary;  // primary language of a LANGID
    const char *code;
};
constexpr KnownLanguage kKnownLanguages[] = {{0x09, "en"}, {0x19, "ru"}};
constexpr uint16_t kPrimaryMask = 0x3FF;

// The mask keeps a LANGID's primary-language bits and drops the sublanguage, so 0x0409 and 0x0809
// both give "en".
const char *codeOf(uint16_t langId)
{
    for (const KnownLanguage &k : kKnownLanguages)
        if ((langId & kPrimaryMask) == k.primary)
            return k.code;
    return nullptr;
}

}  // namespace

CPageTexts CPageTexts::discover(const std::string &directory)
{
    CPageTexts texts;
    resources::CLocaleCatalog catalog;
    if (!catalog.discover(directory))
        return texts;
    for (const resources::LocaleEntry &entry : catalog.entries())
        if (codeOf(entry.language) && texts.find(codeOf(entry.language)) < 0)
            texts.add(resources::CResourceModule::load(entry.path));
    return texts;
}

void CPageTexts::add(const std::shared_ptr<const resources::CResourceModule> &module)
{
    if (!module)
        return;
    for (uint16_t langId : module->languages()) {
        const char *code = codeOf(langId);
        // A module that speaks several languages adds one entry per new code; a code already
        // present keeps its first module.
        if (!code || find(code) >= 0)
            continue;
        Language language{code, langId, module};
        // English first: the language of a browser that asks for none we have.
        if (language.code == "en")
            languages_.insert(languages_.begin(), std::move(language));
        else
            languages_.push_back(std::move(language));
    }
}

int CPageTexts::find(std::string_view code) const
{
    for (size_t i = 0; i < languages_.size(); ++i)
        if (languages_[i].code == code)
            return int(i);
    return -1;
}

int CPageTexts::choose(const std::vector<std::string> &tags) const
{
    for (const std::string &tag : tags) {
        const int found = find(tag);
        if (found >= 0)
            return found;
    }
    return languages_.empty() ? -1 : 0;
}

std::string CPageTexts::text(int language, uint32_t id) const
{
    if (language < 0 || size_t(language) >= languages_.size())
        return std::string();
    return std::string(languages_[size_t(language)].module->string(id).value_or(std::string_view()));
}

std::string CPageTexts::format(int language, uint32_t id,
                               std::initializer_list<resources::FormatArg> args) const
{
    return resources::formatText(text(language, id), args);
}

}  // namespace web

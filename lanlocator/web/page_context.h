#pragma once
#include "lanlocator/web/page_texts.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace web {

// What every page is rendered with besides its data.
struct PageContext {
    const CPageTexts *texts = nullptr;
    int language = 0;
    int64_t nowMs = 0;             // Unix ms
    std::string path;              // of this page, for the language switch and forms
    std::string user;              // logged in; empty: read-only
    std::string csrfToken;         // of the session
    bool commandsAllowed = false;  // the server listens on loopback or with TLS

    std::string text(uint32_t id) const { return texts->text(language, id); }
    std::string format(uint32_t id, std::initializer_list<resources::FormatArg> args) const
    {
        return texts->format(language, id, args);
    }
};

// The page's frame: doctype, head with the compiled-in style sheet and script (nothing
// inline: the policy allows no inline script or style), the header with the title, the
// language switch and the login state, and the "connection lost" notice the script shows.
// `bodyData` are data-* attributes (already escaped) the script reads.
void beginPage(std::string &out, const PageContext &context, std::string_view title,
               std::string_view bodyData);
void endPage(std::string &out);

// "5 s ago", "3 min ago", "2 h ago" or "never" in the page's language.
std::string ageText(const PageContext &context, int64_t sinceMs);
// The texts the script needs to render what the server renders: a JSON array, HTML-escaped
// for an attribute.
std::string scriptTexts(const PageContext &context);

}  // namespace web

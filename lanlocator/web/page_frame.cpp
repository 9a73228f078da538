/*
 * Builds the shared page frame and small texts from a PageContext: beginPage writes everything up
 * to the opening of main, using the language switch and login state helpers, and endPage closes
 * it. Catalog texts, the path, the user and the token go through appendHtml, while language codes
 * and bodyData are appended as they are.
 */
#include "lanlocator/web/page_context.h"

#include "lanlocator/metrics/device_json.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/web/html_text.h"
#include "lanlocator/web/web_string_ids.h"

namespace web {

namespace {

constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kSecondsPerHour = 3600;
// Number of device states whose names scriptTexts sends, as indices 0..6.
constexpr int kStateCount = 7;

void appendLanguageSwitch(std::string &out, const PageContext &context)
{
    out += "<nav class=\"langs\" aria-label=\"";
    appendHtml(out, context.text(ids::kLanguage));
    out += "\"><ul>";
    const auto &languages = context.texts->languages();
    for (size_t i = 0; i < languages.size(); ++i) {
        out += "<li><a href=\"";
        appendHtml(out, context.path);
        // Each link is this page's path plus ?lang=<code>; the current language is marked with
        // aria-current.
        out += "?lang=" + languages[i].code + "\" hreflang=\"" + languages[i].code + "\" lang=\"" +
               languages[i].code + "\"";
        if (int(i) == context.language)
            out += " aria-current=\"true\"";
        out += ">" + languages[i].code + "</a></li>";
    }
    out += "</ul></nav>";
}

void appendLoginState(std::string &out, const PageContext &context)
{
    if (context.user.empty()) {
        out += "<p class=\"who\">";
        appendHtml(out, context.text(ids::kReadOnly));
        out += "</p>";
        return;
    }
    // A logged-in user gets a logout form posting the session's CSRF token and this path as next.
    out += "<form class=\"who\" method=\"post\" action=\"/logout\"><span>";
    appendHtml(out, context.format(ids::kLoggedInAs, {context.user}));
    out += "</span><input type=\"hidden\" name=\"csrf\" value=\"";
    appendHtml(out, context.csrfToken);
    out += "\"><input type=\"hidden\" name=\"next\" value=\"";
    appendHtml(out, context.path);
    out += "\"><button type=\"submit\">";
    appendHtml(out, context.text(ids::kLogOut));
    out += "</button></form>";
}

}  // namespace

void beginPage(std::string &out, const PageContext &context, std::string_view title,
               std::string_view bodyData)
{
    // With no language bundles the lang attribute falls back to "en".
    const std::string &code = context.texts->languages().empty()
                                  ? std::string("en")
                                  : context.texts->languages()[size_t(context.language)].code;
    out += "<!DOCTYPE html>\n<html lang=\"" + code +
           "\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>";
    appendHtml(out, title);
    out += " \xE2\x80\x94 ";
    appendHtml(out, context.text(resources::ids::kMainWindowTitle));
    out += "</title><link rel=\"icon\" href=\"/assets/icon.svg\" type=\"image/svg+xml\">"
           "<link rel=\"stylesheet\" href=\"/assets/pages.css\">"
           "<script src=\"/assets/pages.js\" defer></script></head><body ";
    out += bodyData;
    // scriptTexts is already HTML-escaped, so it can sit inside the quoted attribute; bodyData is
    // appended unescaped, as callers pass it escaped.
    out += " data-texts=\"" + scriptTexts(context) + "\"><header class=\"top\"><p class=\"brand\">";
    appendHtml(out, context.text(resources::ids::kMainWindowTitle));
    out += "</p>";
    appendLanguageSwitch(out, context);
    appendLoginState(out, context);
    out += "</header><p id=\"lost\" class=\"lost\" role=\"alert\" hidden>";
    appendHtml(out, context.text(ids::kConnectionLost));
    out += "</p><main id=\"main\">";
}

void endPage(std::string &out)
{
    out += "</main></body></html>\n";
}

std::string ageText(const PageContext &context, int64_t sinceMs)
{
    if (sinceMs <= 0)
        return context.text(ids::kNever);
    // Example: nowMs 1,000,000 and sinceMs 875,000 give 125 s, shown as 2 minutes; a time ahead of
    // nowMs clamps to 0 s.
    const int64_t seconds = std::max<int64_t>(0, (context.nowMs - sinceMs) / kMsPerSecond);
    if (seconds < kSecondsPerMinute)
        return context.format(ids::kAgoSeconds, {uint64_t(seconds)});
    if (seconds < kSecondsPerHour)
        return context.format(ids::kAgoMinutes, {uint64_t(seconds / kSecondsPerMinute)});
    return context.format(ids::kAgoHours, {uint64_t(seconds / kSecondsPerHour)});
}

std::string scriptTexts(const PageContext &context)
{
    // Order known to the script: state names 0..6, the age formats, online-of, shown-of,
    // then the mode names recovery, update, normal, other.
    std::string json = "[";
    // Appends one JSON string, with a comma before every entry but the first.
    auto add = [&](uint32_t id) {
        if (json.size() > 1)
            json += ',';
        json += jsonString(context.text(id));
    };
    // The array holds 17 strings: 7 state names, then 10 further texts, in the order the loops add
    // them.
    for (int state = 0; state < kStateCount; ++state)
        add(resources::ids::stateName(state));
    for (uint32_t id : {ids::kAgoSeconds, ids::kAgoMinutes, ids::kAgoHours, ids::kNever, ids::kOnlineOfTotal,
                        ids::kShownOf, resources::ids::kModeRecovery, resources::ids::kModeUpdate,
                        resources::ids::kModeNormal, resources::ids::kModeOther})
        add(id);
    json += ']';
    // Escaped for HTML so the JSON quotes survive inside the data-texts attribute.
    return html(json);
}

}  // namespace web

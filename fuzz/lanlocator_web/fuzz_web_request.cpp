// A request to the locator's pages comes from anyone on the network: whatever its path,
// query, cookies, languages and body, the pages answer with one of their statuses, route
// only exact paths, and never put a byte of it into markup unescaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/web/fleet_page.h"
#include "lanlocator/web/html_text.h"
#include "lanlocator/web/request_fields.h"
#include "lanlocator/web/web_pages.h"
#include "lanlocator/web/web_router.h"

namespace {

// The input's parts, separated by NUL bytes: method, path, query, Cookie, Accept-Language,
// Origin, body.
constexpr size_t kParts = 7;

bool acceptableStatus(int status)
{
    switch (status) {
    case 200:
    case 303:
    case 400:
    case 403:
    case 404:
    case 405:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CDeviceManager manager;  // never started: no devices, no thread, no socket
    static web::CWebPages pages(
        manager, web::CPageTexts(), [](std::string_view, std::string_view) { return false; }, nullptr);

    std::string_view rest(reinterpret_cast<const char *>(data), size);
    std::string part[kParts];
    for (size_t i = 0; i < kParts && !rest.empty(); ++i) {
        const size_t end = rest.find('\0');
        part[i] = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    // The parsers alone.
    const web::WebRoute route = web::routeWebRequest(part[1]);
    if (route.kind != web::WebRoute::kNotFound && (part[1].empty() || part[1][0] != '/'))
        std::abort();
    if (const auto fields = web::parseFormFields(part[2])) {
        if (fields->size() > web::kMaxFormFields)
            std::abort();
        for (const web::FormField &f : *fields)
            if (f.name.empty() || f.name.size() > web::kMaxFieldBytes || f.value.size() > web::kMaxFieldBytes)
                std::abort();
    }
    web::cookieValue(part[3], "qv_session");
    for (const std::string &tag : web::acceptedLanguages(part[4]))
        if (tag.empty() || tag.size() > 8)
            std::abort();
    web::FleetView::fromQuery(part[2]);
    const std::string escaped = web::html(part[2]);
    if (escaped.find_first_of("<>\"'") != std::string::npos)
        std::abort();

    // The whole handler.
    http::Request request;
    request.method = part[0];
    request.path = part[1];
    request.query = part[2];
    request.headers.emplace_back("Cookie", part[3]);
    request.headers.emplace_back("Accept-Language", part[4]);
    request.headers.emplace_back("Origin", part[5]);
    request.headers.emplace_back("Host", "127.0.0.1:9722");
    request.body = part[6];
    request.clientAddress = "127.0.0.1";
    request.commandsAllowed = (size & 1) != 0;
    const http::Response response = pages.handle(request);
    if (!acceptableStatus(response.status))
        std::abort();
    if (route.kind == web::WebRoute::kNotFound && response.status != 404)
        std::abort();
    return 0;
}

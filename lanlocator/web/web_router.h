#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace web {

// Where a request goes, by its exact path (still percent-encoded, as sent): nothing is
// decoded or normalised first, so "/device/../x", "//" or "/DEVICE/.." reach no page.
struct WebRoute {
    enum Kind {
        kNotFound,
        kFleet,          // GET /
        kDevice,         // GET /device/<id>
        kDeviceLog,      // GET /device/<id>/log.txt
        kDeviceCommand,  // POST /device/<id>/command
        kEvents,         // GET /events
        kLogin,          // POST /login
        kLogout,         // POST /logout
        kAsset,          // GET /assets/...
    };
    Kind kind = kNotFound;
    uint32_t deviceId = 0;
};

WebRoute routeWebRequest(std::string_view path);
// Whether the route takes POST (else GET and HEAD).
bool isPostRoute(WebRoute::Kind kind);

// The exact paths and the one prefix the server must hand to the pages.
std::span<const std::string_view> webExactPaths();
inline constexpr std::string_view kDevicePathPrefix = "/device/";

}  // namespace web

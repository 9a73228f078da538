/*
 * Maps a raw request path to a page kind and, for device pages, the device id, by exact comparison
 * only. isPostRoute says which kinds take POST, and webExactPaths hands out the fixed paths of
 * kExactPaths as a span over static storage.
 */
#include "lanlocator/web/web_router.h"

#include "lanlocator/web/device_summary.h"
#include "lanlocator/web/web_assets.h"

#include <array>

namespace web {

namespace {

constexpr std::array<std::string_view, 7> kExactPaths = {
    "/", "/events", "/login", "/logout", "/assets/pages.css", "/assets/pages.js", "/assets/icon.svg"};
constexpr std::string_view kLogSuffix = "/log.txt";
constexpr std::string_view kCommandSuffix = "/command";
constexpr size_t kKeyLength = 8;

}  // namespace

WebRoute routeWebRequest(std::string_view path)
{
    if (path == "/")
        return {WebRoute::kFleet};
    if (path == "/events")
        return {WebRoute::kEvents};
    if (path == "/login")
        return {WebRoute::kLogin};
    if (path == "/logout")
        return {WebRoute::kLogout};
    if (findWebAsset(path))
        return {WebRoute::kAsset};
    if (!path.starts_with(kDevicePathPrefix))
        return {};
    std::string_view rest = path.substr(kDevicePathPrefix.size());
    uint32_t id = 0;
    // The id is the next kKeyLength characters: "/device/abc" has only three and is not found, as
    // is any key parseDeviceKey refuses.
    if (rest.size() < kKeyLength || !parseDeviceKey(rest.substr(0, kKeyLength), id))
        return {};
    rest.remove_prefix(kKeyLength);
    // After the key, only nothing, "/log.txt" or "/command" may follow; "/device/<key>/" leaves
    // "/" and is not found.
    if (rest.empty())
        return {WebRoute::kDevice, id};
    if (rest == kLogSuffix)
        return {WebRoute::kDeviceLog, id};
    if (rest == kCommandSuffix)
        return {WebRoute::kDeviceCommand, id};
    return {};
}

bool isPostRoute(WebRoute::Kind kind)
{
    return kind == WebRoute::kLogin || kind == WebRoute::kLogout || kind == WebRoute::kDeviceCommand;
}

std::span<const std::string_view> webExactPaths()
{
    return kExactPaths;
}

}  // namespace web

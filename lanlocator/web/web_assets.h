#pragma once
#include <span>
#include <string_view>

namespace web {

// The style sheet and script of the pages, compiled into the program: nothing is read from
// files beside it or fetched from another host.
struct WebAsset {
    std::string_view path;  // "/assets/pages.css"
    std::string_view contentType;
    std::string_view body;
};

std::span<const WebAsset> webAssets();
const WebAsset *findWebAsset(std::string_view path);

}  // namespace web

#include "lanlocator/web/web_assets.h"

#include <array>

namespace web {

namespace assets {
extern const std::string_view pages_css;
extern const std::string_view pages_js;
extern const std::string_view icon_102_svg;
}  // namespace assets

std::span<const WebAsset> webAssets()
{
    // Built on first use, after the generated literals exist whatever the order of start-up.
    static const std::array<WebAsset, 3> kAssets = {{
        {"/assets/pages.css", "text/css; charset=utf-8", assets::pages_css},
        {"/assets/pages.js", "text/javascript; charset=utf-8", assets::pages_js},
        {"/assets/icon.svg", "image/svg+xml", assets::icon_102_svg},
    }};
    return kAssets;
}

const WebAsset *findWebAsset(std::string_view path)
{
    for (const WebAsset &a : webAssets())
        if (a.path == path)
            return &a;
    return nullptr;
}

}  // namespace web

#pragma once
#include <array>

#include "lanlocator/framework/sys_link_wnd.h"
#include "lanlocator/framework/x_dlg.h"

// The about box (template 9): centred over its owner, with three of its labels made links
// to the maker's information and support addresses and web site.
class CAboutBox : public XDlg {
public:
    static constexpr uint32_t kTemplateId = 9;
    static constexpr int kInfoMail = 1033;
    static constexpr int kWebSite = 1034;
    static constexpr int kSupportMail = 1035;
    static constexpr uint32_t kAppIcon = 102;

    CAboutBox();
    int onInitDialog() override;
    const SysLinkWnd &link(int index) const { return links_[index]; }

private:
    std::array<SysLinkWnd, 3> links_;
};

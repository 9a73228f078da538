/*
 * Sets up the about box when it opens: it is centred over its parent widget, given the application
 * icon, and three of its labels become links to fixed mail and web targets.
 */
#include "lanlocator/framework/about_box.h"

#include <QWidget>

namespace {

constexpr const char *kInfoTarget = "mailto:info@quelt-rt.example?subject=Quelt%20QV%20Locator";
constexpr const char *kSupportTarget =
    "mailto:support@quelt-rt.example?subject=Quelt%20QV%20Locator%20support";
constexpr const char *kWebTarget = "https://www.quelt-rt.example/";

}  // namespace

CAboutBox::CAboutBox() : XDlg(kTemplateId)
{
}

int CAboutBox::onInitDialog()
{
    centerWindow(handle()->parentWidget());
    setIconFromResource(kAppIcon);
    links_[0].attach(item(kInfoMail), kInfoTarget);
    links_[1].attach(item(kSupportMail), kSupportTarget);
    links_[2].attach(item(kWebSite), kWebTarget);
    return 1;
}

/*
 * Opens the locator's per-user INI settings and reads and writes two things in them: the interface
 * language and the main window's placement, each write followed at once by sync().
 * readWindowPlacement reads the "Interface/MainWnd" group and falls back to the header defaults
 * key by key. Given a work area, it then pulls the rectangle and both pane sizes back onto that
 * area. Without a work area, the stored rectangle and panes give way to the defaults and only the
 * flags and showCmd survive. writeWindowPlacement stores every field back under the same keys.
 */
#include "lanlocator/shell/locator_settings.h"

namespace locator_settings {

namespace {

constexpr int kEdgeMargin = 50;  // pixels kept inside the work area, and the smallest pane

int readInt(QSettings &settings, const char *key, int fallback)
{
    // An absent key or one that is not a number gives the fallback, so one bad key never resets
    // its neighbours.
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    return ok ? value : fallback;
}

// A window placed anew gets eight tenths of the work area less the margin.
int newExtent(int workExtent)
{
    // Divides before multiplying. For example, a width of 1925 gives 192 * 8 - 50 = 1486.
    return workExtent / 10 * 8 - kEdgeMargin;
}

}  // namespace

std::unique_ptr<QSettings> open()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, kOrganisation,
                                       kApplication);
}

uint16_t readLanguage(QSettings &settings)
{
    bool ok = false;
    // Stored as decimal text. "-1" fails to parse and "70000" exceeds 0xFFFF; both give 0.
    const uint value = settings.value(kLanguage).toString().toUInt(&ok, 10);
    return ok && value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

void writeLanguage(QSettings &settings, uint16_t language)
{
    settings.setValue(kLanguage, QString::number(language));
    settings.sync();
}

WindowPlacement readWindowPlacement(QSettings &settings, const std::optional<Rect> &workArea)
{
    WindowPlacement p;
    settings.beginGroup(kMainWndGroup);
    // Any key at all in the group counts as stored; keys missing beside it take their defaults.
    const bool haveKey = !settings.childKeys().isEmpty();
    if (haveKey) {
        p.rect = {readInt(settings, "left", WindowPlacement::kDefaultRect.left),
                  readInt(settings, "top", WindowPlacement::kDefaultRect.top),
                  readInt(settings, "right", WindowPlacement::kDefaultRect.right),
                  readInt(settings, "bottom", WindowPlacement::kDefaultRect.bottom)};
        p.leftView = readInt(settings, "leftView", WindowPlacement::kDefaultLeftView);
        p.bottomView = readInt(settings, "bottomView", WindowPlacement::kDefaultBottomView);
        p.tray = readInt(settings, "tray", 1);
        p.statusBar = readInt(settings, "statusBar", 1);
        p.toolBar = readInt(settings, "toolBar", 1);
        p.showCmd = readInt(settings, "showCmd", WindowPlacement::kShowNormal);
    }
    settings.endGroup();
    p.stored = haveKey;
    if (!haveKey)
        return p;
    // Anything outside 1..kShowDefault becomes kShowDefault. For example, 0 or 11 both become 10.
    if (p.showCmd <= 0 || p.showCmd > WindowPlacement::kShowDefault)
        p.showCmd = WindowPlacement::kShowDefault;
    if (!workArea) {
        p.rect = WindowPlacement::kDefaultRect;
        p.leftView = WindowPlacement::kDefaultLeftViewNoKey;
        p.bottomView = WindowPlacement::kDefaultBottomView;
        return p;
    }
    const Rect &wa = *workArea;
    const int workWidth = wa.right - wa.left;
    const int workHeight = wa.bottom - wa.top;
    Rect &r = p.rect;
    // An edge counts as off the area when it lies before the area or within the margin of its far
    // side. For example, with the area's top at 0 and bottom at 1080, a top of 1050 is past 1030
    // and moves to 50.
    const bool movedTop = r.top < wa.top || r.top > wa.bottom - kEdgeMargin;
    const bool movedLeft = r.left < wa.left || r.left > wa.right - kEdgeMargin;
    if (movedTop)
        r.top = wa.top + kEdgeMargin;
    if (movedLeft)
        r.left = wa.left + kEdgeMargin;
    // A rectangle whose right edge now lies left of its moved left edge gets a fresh width of
    // eight tenths of the area.
    if (r.right < r.left)
        r.right = r.left + newExtent(workWidth);
    if (r.bottom < r.top)
        r.bottom = r.top + newExtent(workHeight);
    // A window brought back from beyond the right or bottom edge would otherwise keep its
    // far edge and span more than the whole work area.
    if (movedLeft && r.right - r.left > workWidth)
        r.right = r.left + newExtent(workWidth);
    if (movedTop && r.bottom - r.top > workHeight)
        r.bottom = r.top + newExtent(workHeight);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    // A pane must leave the margin on both sides. For example, with a width of 500, a leftView of
    // 470 exceeds 450 and becomes 150.
    if (p.leftView < kEdgeMargin || p.leftView > width - kEdgeMargin)
        p.leftView = width / 10 * 3;
    if (p.bottomView < kEdgeMargin || p.bottomView > height - kEdgeMargin)
        p.bottomView = height / 10 * 3;
    return p;
}

void writeWindowPlacement(QSettings &settings, const WindowPlacement &p)
{
    settings.beginGroup(kMainWndGroup);
    settings.setValue("left", p.rect.left);
    settings.setValue("top", p.rect.top);
    settings.setValue("right", p.rect.right);
    settings.setValue("bottom", p.rect.bottom);
    settings.setValue("leftView", p.leftView);
    settings.setValue("bottomView", p.bottomView);
    settings.setValue("tray", p.tray);
    settings.setValue("statusBar", p.statusBar);
    settings.setValue("toolBar", p.toolBar);
    settings.setValue("showCmd", p.showCmd);
    settings.endGroup();
    settings.sync();
}

}  // namespace locator_settings

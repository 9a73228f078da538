#pragma once
#include <QString>
#include <functional>

#include "lanlocator/framework/x_wnd.h"

// A hyperlink made of an existing label: hand cursor, the link colour, an underlined font;
// a left button press opens the target with the desktop's handler.
class SysLinkWnd : public XWnd {
public:
    static constexpr int kMaxTarget = 259;

    // Takes over `label` and links it to `target` (cut to 259 characters).
    bool attach(QWidget *label, const QString &target);
    const QString &target() const { return target_; }
    // What opens a target; the desktop's URL handler unless replaced (tests; null restores it).
    using Opener = std::function<void(const QString &)>;
    static void setOpener(Opener opener);

private:
    QString target_;
};

#include "lanlocator/framework/x_message_box.h"

#include <QMessageBox>

#include "lanlocator/framework/x_dlg.h"

namespace {

QMessageBox::Icon qtIcon(MbIcon icon)
{
    switch (icon) {
    case MbIcon::Information:
        return QMessageBox::Information;
    case MbIcon::Warning:
    case MbIcon::Exclamation:
        return QMessageBox::Warning;
    case MbIcon::Error:
        return QMessageBox::Critical;
    case MbIcon::Question:
        return QMessageBox::Question;
    case MbIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

int xMessageBox(QWidget *owner, const QString &text, const QString &caption, MbIcon icon, MbButtons buttons)
{
    QMessageBox box(qtIcon(icon), caption, text,
                    buttons == MbButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    owner);
    if (buttons == MbButtons::YesNo)
        box.setDefaultButton(QMessageBox::Yes);
    const int answer = box.exec();
    if (buttons == MbButtons::YesNo)
        return answer == QMessageBox::Yes ? IDYES : IDNO;
    return IDOK;
}

/*
 * Shows a modal QMessageBox built from the shell's icon and button choices, then maps the clicked
 * standard button back to the IDOK, IDYES, IDNO or IDCANCEL numbers. qtIcon translates the icon,
 * and xMessageBox picks the buttons, runs the box and converts its answer.
 */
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

int xMessageBox(QWidget *owner, const QString &text, const QString &caption, MbIcon icon, MbButtons buttons,
                const QString &details)
{
    QMessageBox::StandardButtons shown = QMessageBox::Ok;
    if (buttons == MbButtons::YesNo)
        shown = QMessageBox::Yes | QMessageBox::No;
    else if (buttons == MbButtons::YesNoCancel)
        shown = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QMessageBox box(qtIcon(icon), caption, text, shown, owner);
    if (!details.isEmpty())
        box.setInformativeText(details);
    // Yes/No and Yes/No/Cancel boxes make Yes the default, so Enter answers Yes.
    if (buttons != MbButtons::Ok)
        box.setDefaultButton(QMessageBox::Yes);
    const int answer = box.exec();
    switch (buttons) {
    case MbButtons::Ok:
        // An OK box returns IDOK however it was closed.
        return IDOK;
    case MbButtons::YesNo:
        // In a Yes/No box anything but Yes counts as No.
        return answer == QMessageBox::Yes ? IDYES : IDNO;
    case MbButtons::YesNoCancel:
        break;
    }
    // In a Yes/No/Cancel box any other answer, such as Escape, gives IDCANCEL.
    return answer == QMessageBox::Yes ? IDYES : answer == QMessageBox::No ? IDNO : IDCANCEL;
}

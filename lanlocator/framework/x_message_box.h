#pragma once
#include <QString>

class QWidget;

// Message boxes as the shell uses them: a text, a caption (may be empty), an icon and
// OK or Yes/No buttons. Returns the button pressed.
enum class MbIcon { None, Information, Warning, Error, Question, Exclamation };
enum class MbButtons { Ok, YesNo, YesNoCancel };
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Returns IDYES, IDNO, IDOK, or IDCANCEL (YesNoCancel: Cancel or Escape). details, when given,
// is shown below the text as its explanation.
int xMessageBox(QWidget *owner, const QString &text, const QString &caption, MbIcon icon,
                MbButtons buttons = MbButtons::Ok, const QString &details = QString());

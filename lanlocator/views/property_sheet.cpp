/*
 * Base of a properties page. Subclasses supply load, save, isModified and controlChanged, and this
 * class turns control notifications into change reports and into the dialog's OK and Apply states.
 * apply validates, treats an unmodified page as already applied and otherwise saves; leaving a
 * page is the same as applying it. beginLoad raises a loading flag around load, so the
 * notifications the controls send while being filled are ignored.
 */
#include "lanlocator/views/property_sheet.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

#include "lanlocator/views/properties_dialog.h"

CPropertySheet::CPropertySheet(uint32_t templateId, CPropertiesDialog *dialog)
    : XDlg(templateId), dialog_(dialog)
{
}

bool CPropertySheet::createIn(QWidget *area)
{
    return createPage(dialog_, area);
}

int CPropertySheet::onInitDialog()
{
    initialise();
    return 0;
}

void CPropertySheet::initialise()
{
    beginLoad();
    setInitialFocus();
}

bool CPropertySheet::leave()
{
    return apply();
}

bool CPropertySheet::apply()
{
    if (!validate())
        return false;
    if (!isModified())
        return true;
    return save();
}

void CPropertySheet::setInitialFocus()
{
}

void CPropertySheet::beginLoad()
{
    // The previous flag is restored rather than cleared, so a nested beginLoad does not end the
    // outer suppression early.
    const bool was = loading_;
    loading_ = true;
    load();
    loading_ = was;
}

CPropertySheet::ControlKind CPropertySheet::classifyControl(const QWidget *control) const
{
    if (qobject_cast<const QAbstractButton *>(control))
        return ControlKind::Button;
    if (qobject_cast<const QListWidget *>(control))
        return ControlKind::ListBox;
    if (qobject_cast<const QComboBox *>(control))
        return ControlKind::ComboBox;
    if (qobject_cast<const QLineEdit *>(control))
        return ControlKind::Edit;
    return ControlKind::Other;
}

bool CPropertySheet::validate()
{
    return true;
}

intptr_t CPropertySheet::onCommand(QWidget *control, int code, int id)
{
    // Notifications that arrive while loading come from filling the controls, not from the user,
    // and must not mark the page modified.
    if (loading_ || !control)
        return 0;
    bool counts = false;
    switch (classifyControl(control)) {
    case ControlKind::Button:
    case ControlKind::ListBox:
        counts = true;
        break;
    case ControlKind::Edit:
    case ControlKind::IpAddress:
        // Edits count only on text changes, and combo boxes only on a new selection; focus and
        // other notifications are not changes.
        counts = code == EN_CHANGE;
        break;
    case ControlKind::ComboBox:
        counts = code == CBN_SELCHANGE;
        break;
    case ControlKind::Other:
        break;
    }
    if (!counts)
        return 0;
    controlChanged(id);
    if (!dialog_)
        return 0;
    const bool valid = validate();
    // Invalid input disables both OK and Apply. Valid modified input enables both. Valid but
    // unmodified input enables OK and leaves Apply as it was.
    dialog_->enableOk(valid);
    if (!valid)
        dialog_->enableApply(false);
    else if (isModified())
        dialog_->enableApply(true);
    return 0;
}

/*
 * Builds dialogs from resource templates and turns their Qt signals into WM_COMMAND messages that
 * windowProc handles. doModal and createPage both create the handle through createHandle, wire the
 * controls, then send WM_INITDIALOG; doModal then runs QDialog::exec until endDialog calls done,
 * and returns the stored result_. Escape, WM_CLOSE and a button box's rejected signal all become
 * IDCANCEL, and accepted becomes IDOK, so overriding onOK or onCancel intercepts each of these
 * paths. A page borrows its parent's module and sits inside a container as a plain child widget,
 * so endDialog only records its result.
 */
#include "lanlocator/framework/x_dlg.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

#include "lanlocator/framework/x_resources.h"

namespace {

// Escape would make QDialog reject on its own; it goes through IDCANCEL instead.
class EscapeToCancel : public QObject {
public:
    explicit EscapeToCancel(XDlg *dlg, QObject *parent) : QObject(parent), dlg_(dlg) {}

protected:
    // Only a bare Escape is consumed; returning true keeps QDialog from rejecting by itself, so
    // the dialog closes only if onCancel (or an override) ends it. Every other event passes on
    // unchanged.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
            static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
            dlg_->sendMessage(WM_COMMAND, makeCommandParam(IDCANCEL, BN_CLICKED), 0);
            return true;
        }
        return false;
    }

private:
    XDlg *dlg_;
};

}  // namespace

XDlg::XDlg(uint32_t templateId) : templateId_(templateId)
{
}

// doModal destroys its own handle before returning, so this matters chiefly for pages made with
// createPage.
XDlg::~XDlg()
{
    if (handle())
        destroyWindow();
}

QDialog *XDlg::dialog() const
{
    return qobject_cast<QDialog *>(handle());
}

QWidget *XDlg::createHandle(QWidget *parent, const QRect &)
{
    // owner_, set by doModal or createPage before create(), takes precedence over the parent
    // create() passes in.
    QWidget *window = xres::loadDialog(templateId_, owner_ ? owner_ : parent, module_);
    if (!window)
        window = new QDialog(owner_ ? owner_ : parent);  // an empty dialog rather than none
    return window;
}

intptr_t XDlg::doModal(QWidget *owner)
{
    owner_ = owner;
    modal_ = true;
    result_ = -1;
    if (!create(nullptr, 0))
        return -1;
    QDialog *box = dialog();
    if (!box) {
        destroyWindow();
        return -1;
    }
    // From here an exec that ends without endDialog returns 0, the same value as Cancel.
    result_ = 0;
    connectControls();
    // The filter is parented to the dialog, so it is deleted together with it.
    box->installEventFilter(new EscapeToCancel(this, box));
    sendMessage(WM_INITDIALOG);
    // A WM_INITDIALOG handler may already have destroyed the window; exec is skipped then.
    if (handle())
        box->exec();
    // A command handler may destroy the window while exec runs, so it is destroyed here only if
    // still present.
    if (handle())
        destroyWindow();
    return result_;
}

bool XDlg::createPage(XWnd *parent, QWidget *container)
{
    owner_ = container;
    modal_ = false;
    if (parent)
        module_ = parent->module();  // the page speaks the language of its dialog
    if (!create(nullptr, 0))
        return false;
    // The template loads as a top-level dialog; with plain widget flags and the container as
    // parent it is laid out inside the container instead of opening its own window.
    handle()->setWindowFlags(Qt::Widget);
    handle()->setParent(container);
    connectControls();
    sendMessage(WM_INITDIALOG);
    // Reparenting hides a widget, so it has to be shown again explicitly.
    handle()->show();
    return true;
}

void XDlg::connectControls()
{
    QWidget *root = handle();
    // findChildren is recursive, so controls nested in group boxes or layouts are wired too. Each
    // connection uses the dialog as receiver and is dropped when the dialog goes away; `from`
    // carries the control pointer as lParam.
    for (QWidget *control : root->findChildren<QWidget *>()) {
        const int id = controlIdOf(control);
        const intptr_t from = reinterpret_cast<intptr_t>(control);
        // A button box is wired whatever its id; a button inside it that has its own nonzero id
        // also sends its own command through the QAbstractButton branch.
        if (auto *box = qobject_cast<QDialogButtonBox *>(control)) {
            QObject::connect(box, &QDialogButtonBox::accepted, root,
                             [this] { sendMessage(WM_COMMAND, makeCommandParam(IDOK, BN_CLICKED), 0); });
            QObject::connect(box, &QDialogButtonBox::rejected, root,
                             [this] { sendMessage(WM_COMMAND, makeCommandParam(IDCANCEL, BN_CLICKED), 0); });
        }
        if (id == 0)
            continue;
        if (auto *button = qobject_cast<QAbstractButton *>(control)) {
            QObject::connect(button, &QAbstractButton::clicked, root, [this, id, from] {
                sendMessage(WM_COMMAND, makeCommandParam(id, BN_CLICKED), from);
            });
        } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
            QObject::connect(edit, &QLineEdit::textChanged, root, [this, id, from] {
                sendMessage(WM_COMMAND, makeCommandParam(id, EN_CHANGE), from);
            });
        } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
            QObject::connect(combo, &QComboBox::currentIndexChanged, root, [this, id, from] {
                sendMessage(WM_COMMAND, makeCommandParam(id, CBN_SELCHANGE), from);
            });
        }
    }
}

void XDlg::endDialog(intptr_t result)
{
    // The value travels in result_ for doModal to return; QDialog's own result code is unused,
    // hence done(0). Pages are not closed, only their result is recorded.
    result_ = result;
    if (QDialog *box = dialog(); box && modal_)
        box->done(0);
}

void XDlg::onCancel()
{
    endDialog(0);
}
void XDlg::onOK()
{
    endDialog(1);
}
int XDlg::onInitDialog()
{
    return 1;
}

intptr_t XDlg::windowProc(const XMessage &message)
{
    switch (message.message) {
    case WM_INITDIALOG:
        return onInitDialog();
    case WM_CLOSE:
        // Closing from the title bar behaves exactly like Cancel.
        return sendMessage(WM_COMMAND, makeCommandParam(IDCANCEL, BN_CLICKED), 0);
    case WM_COMMAND:
        // IDOK and IDCANCEL stop here and return 0; every other message, including other commands,
        // falls through to XWnd.
        if (commandId(message.wParam) == IDOK) {
            onOK();
            return 0;
        }
        if (commandId(message.wParam) == IDCANCEL) {
            onCancel();
            return 0;
        }
        break;
    default:
        break;
    }
    return XWnd::windowProc(message);
}

void XDlg::centerWindow(QWidget *owner)
{
    QWidget *window = handle();
    if (!window)
        return;
    // adjustSize first, so the frame geometry reflects the template's content size before it is
    // centred.
    window->adjustSize();
    QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect();
    const QRect over = owner && owner->isVisible() ? owner->frameGeometry() : area;
    QRect frame = window->frameGeometry();
    frame.moveCenter(over.center());
    // Right and bottom are clamped before left and top, so a window larger than the screen keeps
    // its top-left corner visible: on a 1920-wide screen a 2000-wide window centres at -40..1959,
    // moves to -81..1919, then to 0..1999.
    if (area.isValid()) {
        frame.moveRight(std::min(frame.right(), area.right()));
        frame.moveBottom(std::min(frame.bottom(), area.bottom()));
        frame.moveLeft(std::max(frame.left(), area.left()));
        frame.moveTop(std::max(frame.top(), area.top()));
    }
    window->move(frame.topLeft());
}

void XDlg::setIconFromResource(uint32_t iconId)
{
    if (!handle())
        return;
    const QIcon icon = xres::loadIcon(iconId, module_);
    handle()->setWindowIcon(icon);
    // A template may show the icon too, in a label of that name.
    if (auto *label = handle()->findChild<QLabel *>(kIconLabel))
        label->setPixmap(icon.pixmap(kIconLabelSize, kIconLabelSize));
}

QString XDlg::itemText(int id) const
{
    // A missing id gives a null control, every cast fails and an empty string comes back; controls
    // are tried as edit, label, button, then combo box.
    QWidget *control = item(id);
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        return edit->text();
    if (auto *label = qobject_cast<QLabel *>(control))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        return button->text();
    if (auto *combo = qobject_cast<QComboBox *>(control))
        return combo->currentText();
    return {};
}

// Combo boxes and other control types are left unchanged.
void XDlg::setItemText(int id, const QString &text)
{
    QWidget *control = item(id);
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        edit->setText(text);
    else if (auto *label = qobject_cast<QLabel *>(control))
        label->setText(text);
    else if (auto *button = qobject_cast<QAbstractButton *>(control))
        button->setText(text);
}

/*
 * Lists the manager's devices as icons and keeps each icon in step with its record. Every record's
 * change callback posts a notification to this window; windowProc turns it into a refreshed icon,
 * freshly worded parameters and a notice to the main window and the log and parameter views.
 * current_ tracks the selected item and is set to kDeleting during a deletion so that selection
 * signals raised then tell nobody. Add, delete, properties and the four device commands go through
 * the manager, with confirmation boxes first.
 */
#include "lanlocator/views/device_view.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>
#include <cstring>
#include <memory>

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/framework/x_message_box.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/texts/parameter_rows.h"
#include "lanlocator/views/device_notify_message.h"
#include "lanlocator/views/device_properties_dialog.h"
#include "platform/last_error.h"

namespace {

constexpr uint32_t kCommandCaption = 122;
constexpr uint32_t kDeleteCaption = 130;
constexpr uint32_t kDeleteQuestion = 131;
constexpr uint32_t kRestartQuestion = 180;
constexpr uint32_t kShutdownQuestion = 181;
constexpr uint32_t kFlagQuestion = 182;
// Pixels of this colour in the image bitmap are drawn transparent.
const QColor kTransparentColour(192, 192, 192);

// Read under the record's lock; strnlen bounds the copy by the array, so a name filling every byte
// with no terminator is still read correctly.
std::string nameOf(const CDeviceRecord *record)
{
    std::lock_guard<std::recursive_mutex> lock(record->lock);
    return std::string(record->config.name, strnlen(record->config.name, sizeof record->config.name));
}

}  // namespace

CDeviceView::CDeviceView(CDeviceManager &manager, XWnd *owner)
    : XListView(kIcon), manager_(manager), owner_(owner)
{
}

CDeviceView::~CDeviceView() = default;

// Connecting steps 0, 1, 2, 4, 6 and back to 0, and any other image (3, say) restarts at 0.
// Restarting and shutting down cycle 5, 6, 7, 8, 5, with anything outside those first sent to 8.
// Not answering is always 0, online always 8, and any other state 9.
int CDeviceView::nextImage(int state, int current)
{
    switch (state) {
    case kStateConnecting:
        switch (current) {
        case 0:
            return 1;
        case 1:
            return 2;
        case 2:
            return 4;
        case 4:
            return 6;
        default:
            return 0;
        }
    case kStateNotAnswering:
        return 0;
    case kStateRestarting:
    case kStateShuttingDown:
        switch (current) {
        case 5:
            return 6;
        case 6:
            return 7;
        case 8:
            return 5;
        default:
            return 8;
        }
    case kStateOnline:
        return 8;
    default:
        return 9;
    }
}

int CDeviceView::onCreate()
{
    setImageList(xres::loadBitmap(kImages, module_), kImageSize, kTransparentColour);
    // Every known record gets an item and a change callback before the last one is selected.
    for (CDeviceRecord *record : manager_.devices())
        appendItem(record);
    if (itemCount() > 0)
        selectItem(itemCount() - 1);
    // The label lives on the viewport inside a layout, so it stays centred as the list resizes.
    emptyHint_ = new QLabel(view()->viewport());
    emptyHint_->setObjectName(QStringLiteral("emptyHint"));
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    emptyHint_->setEnabled(false);  // drawn greyed, as a hint and not an item
    auto *layout = new QVBoxLayout(view()->viewport());
    layout->addWidget(emptyHint_);
    QAbstractItemModel *model = view()->model();
    // Visibility is rechecked whenever rows are inserted, removed or the model is reset.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        QObject::connect(model, signal, emptyHint_, [this] { showEmptyHint(); });
    QObject::connect(model, &QAbstractItemModel::modelReset, emptyHint_, [this] { showEmptyHint(); });
    showEmptyHint();
    view()->setFocus();
    return 0;
}

void CDeviceView::showEmptyHint()
{
    if (!emptyHint_)
        return;
    // The text is reloaded on every call, so a language change also reaches it.
    emptyHint_->setText(xres::loadString(resources::ids::kNoDevicesHint, module_));
    emptyHint_->setVisible(itemCount() == 0);
}

void CDeviceView::languageChanged(XApplication *application,
                                  const std::shared_ptr<const resources::CResourceModule> &module,
                                  uint16_t language)
{
    XListView::languageChanged(application, module, language);
    showEmptyHint();
    // Parameter names are worded in the new language for every device, not only the current one.
    for (CDeviceRecord *record : manager_.devices())
        wordParameters(record);
}

void CDeviceView::wordParameters(CDeviceRecord *record)
{
    texts::wordParameterList(*record, texts::bundleStrings(module_));
}

void CDeviceView::onDestroy()
{
    // Nothing may post to this window once it is gone.
    for (CDeviceRecord *record : manager_.devices())
        record->setChangeCallback(nullptr, 0);
    // Callbacks are cleared before the base destroys the window.
    XListView::onDestroy();
}

int CDeviceView::appendItem(CDeviceRecord *record)
{
    // A new item blinks on as if it had shown image 0.
    const int item = insertItem(-1, QString::fromStdString(nameOf(record)),
                                nextImage(record->currentState(), 0), reinterpret_cast<uintptr_t>(record));
    // The context is the address of the IDeviceNotifyTarget base, which under multiple inheritance
    // can differ from this; postDeviceChanged receives that value.
    record->setChangeCallback(postDeviceChanged,
                              reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(this)));
    wordParameters(record);
    return item;
}

CDeviceRecord *CDeviceView::deviceAt(int item) const
{
    return reinterpret_cast<CDeviceRecord *>(itemData(item));
}

CDeviceRecord *CDeviceView::currentDevice() const
{
    // Both -1 and kDeleting give null.
    return current_ >= 0 ? deviceAt(current_) : nullptr;
}

int CDeviceView::itemOf(const CDeviceRecord *record) const
{
    return findItem(reinterpret_cast<uintptr_t>(record));
}

void CDeviceView::refreshItem(int item, bool nameToo)
{
    CDeviceRecord *record = deviceAt(item);
    if (!record)
        return;
    // Without nameToo the shown text is kept. The image advances one step from the one shown, so
    // blinking moves on with each change notification.
    const QString text = nameToo ? QString::fromStdString(nameOf(record)) : iconView()->item(item)->text();
    setItem(item, text, nextImage(record->currentState(), itemImage(item)));
}

void CDeviceView::postDeviceNotify(const DeviceNotify &notify)
{
    ::postDeviceNotify(this, notify);
}

void CDeviceView::tellViews(int code, const CDeviceRecord *record)
{
    // The main window hears first, then the log and parameter views found as its children; a
    // missing window gets nothing, since sendDeviceNotify checks for null.
    sendDeviceNotify(owner_, code, record);
    if (owner_) {
        sendDeviceNotify(owner_->childObject(kLogViewId), code, record);
        sendDeviceNotify(owner_->childObject(kParamViewId), code, record);
    }
}

intptr_t CDeviceView::windowProc(const XMessage &message)
{
    if (message.message != WM_DEVICE_NOTIFY)
        return XListView::windowProc(message);
    const DeviceNotify notify = deviceNotifyOf(message);
    // Only change notifications are handled here; other codes are swallowed with 0.
    if (notify.code != DN_DEVICE_CHANGED)
        return 0;
    // A change posted just before its device was deleted finds no item.
    const int item = itemOf(static_cast<const CDeviceRecord *>(notify.subject));
    if (item < 0)
        return 0;
    refreshItem(item, false);
    wordParameters(deviceAt(item));
    // The pointer is read again through the item, so the views are told about the record the list
    // still holds.
    tellViews(DN_DEVICE_CHANGED, deviceAt(item));
    return 0;
}

void CDeviceView::selectionChanged(int item)
{
    // Notices go out as deselect of the old device, then select of the new one; a repeat of the
    // current item or a cleared selection changes nothing.
    if (current_ == kDeleting || item < 0 || item == current_)
        return;
    if (CDeviceRecord *previous = currentDevice())
        tellViews(DN_DESELECTED, previous);
    current_ = item;
    tellViews(DN_SELECTED, deviceAt(item));
}

intptr_t CDeviceView::onNotify(XNotifyHeader *header)
{
    // Notifications from other windows are left to the base.
    if (!header || header->hwndFrom != handle())
        return XListView::onNotify(header);
    const auto *record = reinterpret_cast<const XListViewNotify *>(header);
    switch (header->code) {
    case LVN_ITEMCHANGED:
        selectionChanged(record->item);
        break;
    case NM_DBLCLK:
        if (record->item >= 0)
            properties(record->item);
        break;
    case NM_RCLICK:
        // The item may be -1 for a click on empty space; the menu then disables the item commands.
        showContextMenu(record->item, record->point);
        break;
    case LVN_KEYDOWN:
        switch (record->key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (selectedItem() >= 0)
                properties(selectedItem());
            break;
        case Qt::Key_Insert:
            addDevice();
            break;
        case Qt::Key_Delete:
            if (selectedItem() >= 0)
                deleteDevice(selectedItem(), true);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return 0;
}

intptr_t CDeviceView::onCommand(QWidget *control, int code, int id)
{
    switch (id) {
    case kCmdProperties:
        if (current_ >= 0)
            properties(current_);
        return 0;
    case kCmdAdd:
        addDevice();
        return 0;
    case kCmdDelete:
        if (current_ >= 0)
            deleteDevice(current_, true);
        return 0;
    case kCmdShutdown:
    case kCmdRebootRecovery:
    case kCmdRebootUpdate:
    case kCmdRebootNormal:
        deviceCommand(id);
        return 0;
    default:
        return XListView::onCommand(control, code, id);
    }
}

bool CDeviceView::properties(int item)
{
    CDeviceRecord *record = deviceAt(item);
    if (!record)
        return false;
    // The dialog edits a copy, so Cancel leaves the record untouched.
    DeviceConfiguration block = record->configuration();
    // The manager copies the block it stored back into the dialog's block, so the page shows
    // the unique name, a cleared enabled flag or the default time-out, and a second OK finds
    // nothing to apply.
    const bool ok = CDevicePropertiesDialog::run(&block, handle()->window(),
                                                 [this, record](DeviceConfiguration &applied) {
                                                     // The manager stores the block and may adjust it
                                                     // before the page shows it again.
                                                     manager_.applyConfiguration(record, applied);
                                                     // The dialog may have outlived a deletion elsewhere: look the item up again.
                                                     const int at = itemOf(record);
                                                     if (at >= 0)
                                                         refreshItem(at, true);
                                                 });
    return ok;
}

void CDeviceView::addDevice()
{
    CDeviceRecord *record = manager_.addDevice();
    if (!record) {
        // No error code: the list is at its capacity.
        const uint32_t error = platform::lastError();
        // A known error code without text is shown as its number.
        QString text = error ? QString::fromUtf8(platform::errorText(error)) : QString();
        if (!error)
            text = xres::loadString(resources::ids::kDeviceListFull, module_);
        else if (text.isEmpty())
            text = QString::number(error);
        xMessageBox(handle()->window(), text, QString(), MbIcon::Error);
        return;
    }
    // The new device is selected and its properties opened at once; Cancel there removes it again
    // without asking, looked up afresh in case the list changed while the dialog was open.
    const int item = appendItem(record);
    selectItem(item);
    if (!properties(item))
        deleteDevice(itemOf(record), false);
}

void CDeviceView::deleteDevice(int item, bool ask)
{
    CDeviceRecord *record = deviceAt(item);
    if (!record)
        return;
    if (ask) {
        const std::string name = nameOf(record);
        if (xMessageBox(handle()->window(), xres::formatString(kDeleteQuestion, name, name),
                        xres::loadString(kDeleteCaption, module_), MbIcon::Exclamation,
                        MbButtons::YesNo) != IDYES)
            return;
    }
    // Views are told of deselection before the record goes, so none keeps showing it.
    const bool wasCurrent = item == current_;
    if (wasCurrent)
        tellViews(DN_DESELECTED, record);
    // The callback is cleared first so the record can post nothing to this window once removed.
    record->setChangeCallback(nullptr, 0);
    // If the manager refuses, callback and selection notices are restored to how they were.
    if (!manager_.deleteDevice(record)) {
        record->setChangeCallback(postDeviceChanged,
                                  reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(this)));
        if (wasCurrent)
            tellViews(DN_SELECTED, record);
        return;
    }
    QListWidget *list = iconView();
    const int previous = current_;
    // With kDeleting set, the selection signals raised by removing the item and clearing the
    // current row are ignored.
    current_ = kDeleting;
    deleteItem(item);
    list->setCurrentRow(-1);
    list->doItemsLayout();
    // Another item stays current unless the deleted one was; its index may have moved.
    current_ = wasCurrent ? -1 : (previous > item ? previous - 1 : previous);
    // When the current device was deleted, the last item is selected and reported as new, since
    // current_ is -1. Otherwise the kept item is reselected silently under kDeleting.
    if (wasCurrent && list->count() > 0)
        selectItem(list->count() - 1);
    else if (current_ >= 0) {
        const int keep = current_;
        current_ = kDeleting;
        selectItem(keep);
        current_ = keep;
    }
}

void CDeviceView::deviceCommand(int id)
{
    CDeviceRecord *record = currentDevice();
    if (!record)
        return;
    const QString caption = xres::loadString(kCommandCaption, module_);
    const std::string name = nameOf(record);
    QWidget *owner = handle()->window();
    // Shutdown asks its own question; the three reboots share the restart one.
    const uint32_t question = id == kCmdShutdown ? kShutdownQuestion : kRestartQuestion;
    if (xMessageBox(owner, xres::formatString(question, name), caption, MbIcon::Question, MbButtons::YesNo) !=
        IDYES)
        return;
    bool flag = false;
    // Only reboots into update or normal mode take the flag; recovery mode never asks for it.
    if (id == kCmdRebootUpdate || id == kCmdRebootNormal) {
        // Cancel (or Escape) here sends nothing: only Yes and No choose the flag.
        const int answer =
            xMessageBox(owner, xres::loadString(kFlagQuestion, module_), caption, MbIcon::Question,
                        MbButtons::YesNoCancel, xres::loadString(resources::ids::kFlagExplanation, module_));
        if (answer == IDCANCEL)
            return;
        flag = answer == IDYES;
    }
    // A refusal (state, pending command) leaves no trace; a send failure is in the device's log.
    switch (id) {
    case kCmdShutdown:
        manager_.shutdown(record);
        break;
    case kCmdRebootRecovery:
        manager_.rebootInRecoverMode(record);
        break;
    case kCmdRebootUpdate:
        manager_.rebootInUpdateMode(record, flag);
        break;
    // Reached only by kCmdRebootNormal, since onCommand passes just the four device commands.
    default:
        manager_.rebootInNormalMode(record, flag);
        break;
    }
}

void CDeviceView::showContextMenu(int item, const QPoint &at)
{
    std::unique_ptr<QMenu> menu(xres::loadPopupMenu(
        kContextMenu, 0, handle(), [this](int id) { sendMessage(WM_COMMAND, makeCommandParam(id, 0), 0); },
        module_));
    if (!menu)
        return;
    // From the keyboard the selected item counts as the one under the cursor.
    const bool keyboard = at.isNull();
    // A mouse click counts as on an item only when it hit one; a keyboard request also counts with
    // any selection.
    const bool onItem = item >= 0 || (keyboard && selectedItem() >= 0);
    // A right-click on another item selects it first, so commands that act on current_ reach the
    // item clicked.
    if (item >= 0 && item != selectedItem())
        selectItem(item);
    // Item commands are enabled together or not at all; add is never touched.
    for (int id : {int(kCmdProperties), int(kCmdDelete), int(kCmdShutdown), int(kCmdRebootRecovery),
                   int(kCmdRebootUpdate), int(kCmdRebootNormal)})
        if (QAction *action = xres::findCommand(menu.get(), id))
            action->setEnabled(onItem);
    if (QAction *properties = xres::findCommand(menu.get(), kCmdProperties))
        menu->setDefaultAction(properties);
    menu->exec(view()->mapToGlobal(at));
}

/*
 * Builds the locator's main frame window. createMainWindow reads the saved placement, given the
 * primary screen's work area, then creates the window, loads its menus and shows it. The language
 * submenu gives each application locale a command id counted up from kCmdLanguageFirst, and
 * onCommand maps that id back to the locale it selects. languageChanged reloads the title and
 * menus after a switch. Close requests and the exit command both go through a Yes/No question, and
 * onDestroy writes the current placement back to the settings.
 */
#include "lanlocator/shell/locator_frame.h"

#include <QGuiApplication>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include "lanlocator/framework/about_box.h"
#include "lanlocator/framework/x_application.h"
#include "lanlocator/framework/x_message_box.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/storage/whole_file.h"

namespace {

constexpr const char *kFallbackLanguageTitle = "Language";

// Returns the primary screen's usable area as left, top, right and bottom, with right and bottom
// one past the last pixel. Returns nothing when there is no screen or its area is invalid.
std::optional<locator_settings::Rect> workArea()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const QRect area = screen->availableGeometry();
    if (!area.isValid())
        return std::nullopt;
    return locator_settings::Rect{area.left(), area.top(), area.left() + area.width(),
                                  area.top() + area.height()};
}

// Primary language numbers of the LANGIDs the bundles may serve.
QLocale::Language qtLanguage(uint16_t language)
{
    // Only the low ten bits are compared, so territory variants share one name: 0x0809 and 0x0C09
    // both give 0x09 and map to English.
    switch (language & 0x3FF) {
    case 0x09:
        return QLocale::English;
    case 0x19:
        return QLocale::Russian;
    case 0x07:
        return QLocale::German;
    case 0x0C:
        return QLocale::French;
    case 0x0A:
        return QLocale::Spanish;
    case 0x10:
        return QLocale::Italian;
    case 0x15:
        return QLocale::Polish;
    case 0x22:
        return QLocale::Ukrainian;
    case 0x23:
        return QLocale::Belarusian;
    case 0x3F:
        return QLocale::Kazakh;
    default:
        return QLocale::AnyLanguage;
    }
}

}  // namespace

QString languageDisplayName(uint16_t language)
{
    const QLocale::Language qt = qtLanguage(language);
    if (qt == QLocale::AnyLanguage)
        return QString("0x%1").arg(language, 4, 16, QChar('0'));
    QString name = QLocale(qt).nativeLanguageName();
    // Native names may start in lower case, so the first letter is raised for the menu.
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

CLocatorFrame::CLocatorFrame(WindowOptions options) : options_(std::move(options))
{
}

bool CLocatorFrame::createMainWindow()
{
    auto settings = locator_settings::open();
    placement_ = locator_settings::readWindowPlacement(*settings, workArea());
    const locator_settings::Rect &r = placement_.rect;
    // The stored rectangle keeps right and bottom, so width and height are their differences.
    if (!create(nullptr, 0, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top)))
        return false;
    handle()->setWindowTitle(xres::loadString(kTitleString, module_));
    handle()->setWindowIcon(xres::loadIcon(kAppIcon, module_));
    loadMenus();
    statusBar()->handle()->setVisible(placement_.statusBar != 0);
    // fitFirstRun gets its chance before showWithCommand makes the window visible.
    if (!placement_.stored)
        fitFirstRun();
    showWithCommand(placement_.showCmd);
    return true;
}

void CLocatorFrame::showWithCommand(int showCmd)
{
    using P = locator_settings::WindowPlacement;
    switch (showCmd) {
    case P::kShowMaximized:
        handle()->showMaximized();
        break;
    case P::kShowMinimized:
    case 6:  // minimised, not active
    case 7:  // minimised, keeping the active window
        handle()->showMinimized();
        break;
    // Every other command, including an unknown stored value, shows the window normally.
    default:
        handle()->show();
        break;
    }
}

void CLocatorFrame::loadMenus()
{
    loadMenu(kMainMenu);
    loadAcceleratorTable(kAccelerators);
    QMenuBar *bar = mainWindow()->menuBar();
    const QList<QAction *> popups = bar->actions();
    // Without a second top-level popup that carries a menu, the language submenu is left out, and
    // only the main menu and accelerators stay.
    if (popups.size() <= kLanguageMenuPopup || !popups[kLanguageMenuPopup]->menu())
        return;
    QMenu *parent = popups[kLanguageMenuPopup]->menu();
    QString title = xres::loadString(kLanguageMenuTitle, module_);
    if (title.isEmpty())
        title = kFallbackLanguageTitle;
    auto *languages = new QMenu(title, parent);
    if (XApplication *app = xApp()) {
        const std::vector<resources::LocaleEntry> &locales = app->locales();
        for (size_t n = 0; n < locales.size(); ++n) {
            QAction *action = languages->addAction(languageDisplayName(locales[n].language));
            // The id encodes the locale's index: the third locale gets 44002, and onCommand
            // subtracts kCmdLanguageFirst to find it again.
            const int id = kCmdLanguageFirst + static_cast<int>(n);
            action->setData(id);
            action->setCheckable(true);
            // Only the locale matching the thread's current language starts checked.
            action->setChecked(app->threadLanguage() == locales[n].language);
            QObject::connect(action, &QAction::triggered, languages, [this, id] { sendCommand(id, 0); });
        }
    }
    // The submenu goes first in the popup, or stands alone when the popup is empty.
    QAction *before = parent->actions().isEmpty() ? nullptr : parent->actions().first();
    parent->insertMenu(before, languages);
}

bool CLocatorFrame::confirmExit()
{
    return xMessageBox(handle(), xres::loadString(kExitQuestion, module_), QString(), MbIcon::Question,
                       MbButtons::YesNo) == IDYES;
}

intptr_t CLocatorFrame::windowProc(const XMessage &message)
{
    // Closing is handled here and returns 0 either way, so the base class never receives WM_CLOSE;
    // the window is destroyed only on Yes.
    if (message.message == WM_CLOSE) {
        if (confirmExit())
            destroyWindow();
        return 0;
    }
    return XFrameWnd::windowProc(message);
}

intptr_t CLocatorFrame::onCommand(QWidget *control, int code, int id)
{
    // Only commands without a control are handled here; anything else, and any unmatched id, goes
    // to XFrameWnd::onCommand.
    if (!control) {
        if (id == kCmdExit) {
            if (confirmExit())
                destroyWindow();
            return 0;
        }
        if (id == kCmdAbout) {
            CAboutBox about;
            about.doModal(handle());
            return 0;
        }
        XApplication *app = xApp();
        const int n = id - kCmdLanguageFirst;
        // The range check stops ids outside the current locale list, or a missing application,
        // from selecting anything.
        if (app && n >= 0 && n < static_cast<int>(app->locales().size())) {
            app->selectLocale(app->locales()[static_cast<size_t>(n)].language);
            return 0;
        }
    }
    return XFrameWnd::onCommand(control, code, id);
}

locator_settings::WindowPlacement CLocatorFrame::currentPlacement() const
{
    // Starting from placement_ keeps the fields this method does not set.
    locator_settings::WindowPlacement p = placement_;
    if (QWidget *window = handle()) {
        // normalGeometry is the restored rectangle of a maximised or minimised window, so the
        // saved rectangle is the normal size; when it is invalid, the current geometry is used.
        const QRect normal =
            window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
        p.rect = {normal.left(), normal.top(), normal.left() + normal.width(),
                  normal.top() + normal.height()};
        p.showCmd = window->isMaximized()   ? locator_settings::WindowPlacement::kShowMaximized
                    : window->isMinimized() ? locator_settings::WindowPlacement::kShowMinimized
                                            : locator_settings::WindowPlacement::kShowNormal;
        p.statusBar = statusBar() && statusBar()->handle() && !statusBar()->handle()->isHidden() ? 1 : 0;
    }
    return p;
}

void CLocatorFrame::onDestroy()
{
    auto settings = locator_settings::open();
    // currentPlacement reads the window, so the placement is taken before the call goes on to
    // XFrameWnd::onDestroy.
    locator_settings::writeWindowPlacement(*settings, currentPlacement());
    XFrameWnd::onDestroy();
}

void CLocatorFrame::languageChanged(XApplication *application,
                                    const std::shared_ptr<const resources::CResourceModule> &module,
                                    uint16_t language)
{
    XFrameWnd::languageChanged(application, module, language);
    // The title and menus are loaded again through module_ after the base class has handled the
    // change.
    handle()->setWindowTitle(xres::loadString(kTitleString, module_));
    loadMenus();
}

void showUnreadableConfiguration(const std::string &path, int error)
{
    // The box has no owner window, so it needs no frame to exist.
    xMessageBox(nullptr,
                xres::formatString(resources::ids::kConfigurationUnreadable, path, storage::errorText(error)),
                QString(), MbIcon::Error);
}

#include "lanlocator/framework/x_application.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMouseEvent>
#include <QThread>
#include <QTranslator>
#include <filesystem>
#include <system_error>

#include "lanlocator/framework/x_frame_wnd.h"
#include "lanlocator/framework/x_message_event.h"
#include "lanlocator/resources/ui_language.h"
#include "platform/install_layout.h"

namespace {

XApplication *theApplication = nullptr;
constexpr int kMaxIdleCalls = 64;

}  // namespace

XApplication *xApp()
{
    return theApplication;
}

// Watches every event of the loop: pre-translation, what re-arms the idle pass, and the
// moment the loop is about to wait (no message waiting: time for the idle pass).
class XApplication::LoopHooks : public QObject {
public:
    explicit LoopHooks(XApplication *app) : app_(app)
    {
        qApp->installEventFilter(this);
        if (auto *dispatcher = QAbstractEventDispatcher::instance(qApp->thread()))
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { app_->runIdle(); });
    }
    ~LoopHooks() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *target, QEvent *event) override
    {
        if (app_->inIdle_)
            return false;
        const bool idleKick = dynamic_cast<XMessageEvent *>(event) &&
                              static_cast<XMessageEvent *>(event)->message() == WM_IDLEKICK;
        const bool consumed = !idleKick && isInput(event) && app_->preTranslateMessage(target, event);
        if (app_->isIdleMessage(target, event))
            app_->armIdle();
        return consumed;
    }

private:
    static bool isInput(const QEvent *event)
    {
        switch (event->type()) {  // NOLINT(clang-analyzer-core.CallAndMessage): Qt filters no null event
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return true;
        default:
            return false;
        }
    }

    XApplication *app_;
};

XApplication::XApplication(int argc, char **argv, std::string programDirectory)
    : programDirectory_(std::move(programDirectory))
{
    for (int i = 0; i < argc; ++i)
        arguments_.emplace_back(argv[i] ? argv[i] : "");
    // The locales folder and the default working files resolve next to the program. Installed,
    // nothing does and the user's own current directory stays (the file dialogs start there).
    std::error_code error;
    startDirectory_ = std::filesystem::current_path(error).string();
    if (!programDirectory_.empty() && !platform::runsInstalled())
        std::filesystem::current_path(programDirectory_, error);
    threadLanguage_ = userLanguage();
    theApplication = this;
}

XApplication::~XApplication()
{
    deleteMainWindow();
    if (theApplication == this)
        theApplication = nullptr;
}

uint16_t XApplication::userLanguage() const
{
    if (userLanguageOverride_ != 0)
        return userLanguageOverride_;
    // The desktop's locale; Qt reads it from the session's locale settings.
    const QString name = QLocale::system().name();
    const uint16_t language = resources::languageFromLocaleName(name.toStdString());
    return language != 0 ? language : resources::userInterfaceLanguage();
}

void XApplication::setUserLanguage(uint16_t language)
{
    userLanguageOverride_ = language;
    catalog_.setUserLanguage(language);
    threadLanguage_ = userLanguage();
}

void XApplication::setMainWindow(std::unique_ptr<XFrameWnd> window)
{
    mainWindow_ = std::move(window);
}
void XApplication::deleteMainWindow()
{
    // The window ends first, so that its own operations (settings) still run.
    if (mainWindow_ && mainWindow_->handle())
        mainWindow_->destroyWindow();
    mainWindow_.reset();
}

bool XApplication::discoverLocales()
{
    catalog_.setUserLanguage(userLanguage());
    if (!catalog_.discover(programDirectory_))
        return false;
    threadLanguage_ = catalog_.language();
    followLanguageInQt(threadLanguage_);
    return true;
}

bool XApplication::selectLocale(uint16_t language)
{
    catalog_.setUserLanguage(userLanguage());
    if (!catalog_.select(language))
        return false;
    threadLanguage_ = catalog_.language();
    followLanguageInQt(threadLanguage_);
    if (mainWindow_)
        mainWindow_->languageChanged(this, catalog_.module(), language);
    return true;
}

void XApplication::followLanguageInQt(uint16_t language)
{
    if (qtTranslator_) {
        QCoreApplication::removeTranslator(qtTranslator_.get());
        qtTranslator_.reset();
    }
    // English is Qt's own; the other languages come from the system's Qt translations.
    constexpr uint16_t kRussian = 0x0419;
    if (language != kRussian || !QCoreApplication::instance())
        return;
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        qtTranslator_ = std::move(translator);
}

int XApplication::run()
{
    lastIdleMessage_ = 0;
    lastMouseX_ = lastMouseY_ = -1;
    if (!initInstance())
        return exitInstance(-1);
    hooks_ = std::make_unique<LoopHooks>(this);
    running_ = true;
    idlePending_ = true;
    const int code = QApplication::exec();
    running_ = false;
    hooks_.reset();
    return exitInstance(code);
}

void XApplication::postQuitMessage(int code)
{
    XApplication *app = xApp();
    if (!app || !app->running_)
        return;
    QMetaObject::invokeMethod(
        qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

bool XApplication::preTranslateMessage(QObject *target, QEvent *event)
{
    return mainWindow_ && mainWindow_->handle() && mainWindow_->preTranslateMessage(target, event);
}

bool XApplication::initInstance()
{
    return true;
}

int XApplication::exitInstance(int exitCode)
{
    return exitCode;
}

bool XApplication::idle(int count)
{
    // One pass per burst: the main window's hook runs for the first call only.
    if (count <= 0 && mainWindow_ && mainWindow_->handle())
        mainWindow_->idle();
    return count < 0;
}

bool XApplication::isIdleMessage(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Paint:
    case QEvent::UpdateRequest:
    case QEvent::Timer:
        return false;
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseMove: {
        const QPoint at = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
        const uint32_t id = static_cast<uint32_t>(event->type());
        if (id == lastIdleMessage_ && at.x() == lastMouseX_ && at.y() == lastMouseY_)
            return false;
        lastIdleMessage_ = id;
        lastMouseX_ = at.x();
        lastMouseY_ = at.y();
        return true;
    }
    default:
        lastIdleMessage_ = static_cast<uint32_t>(event->type());
        return true;
    }
}

void XApplication::runIdle()
{
    if (!idlePending_ || inIdle_)
        return;
    idlePending_ = false;
    inIdle_ = true;
    // The loop is about to wait, so no message is waiting; an idle() that keeps asking is
    // bounded so that the loop still gets to its messages.
    for (int count = 0; count < kMaxIdleCalls && idle(count); ++count) {
    }
    inIdle_ = false;
}

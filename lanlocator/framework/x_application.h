#pragma once
#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lanlocator/resources/locale_catalog.h"

class QTranslator;

class QEvent;
class XFrameWnd;

// The application object: the locale bundles and the current resource module, the main
// window, and the message loop with its idle pass (one per burst of messages). Needs a
// QApplication; one XApplication at a time, reachable through xApp().
class XApplication {
public:
    // `programDirectory` holds the locales folder; it becomes the current directory.
    XApplication(int argc, char **argv, std::string programDirectory);
    virtual ~XApplication();
    XApplication(const XApplication &) = delete;
    XApplication &operator=(const XApplication &) = delete;

    // Virtual operations, in slot order (the destructor comes first).
    virtual int run();
    virtual bool preTranslateMessage(QObject *target, QEvent *event);
    virtual bool initInstance();
    virtual int exitInstance(int exitCode);
    virtual bool idle(int count);
    virtual bool isIdleMessage(QObject *target, QEvent *event);

    // Loads the bundle for `language` with the fallbacks (that language, the user's
    // interface language, the first one found); tells the main window on success.
    bool selectLocale(uint16_t language);
    const std::vector<resources::LocaleEntry> &locales() const { return catalog_.entries(); }
    std::shared_ptr<const resources::CResourceModule> resourceModule() const { return catalog_.module(); }
    // The UI thread's language: the one of the last selection, else the user's.
    uint16_t threadLanguage() const { return threadLanguage_; }
    // The desktop's interface language as a LANGID (0 when unknown); tests may set it.
    uint16_t userLanguage() const;
    void setUserLanguage(uint16_t language);

    XFrameWnd *mainWindow() const { return mainWindow_.get(); }
    void setMainWindow(std::unique_ptr<XFrameWnd> window);
    void deleteMainWindow();
    const std::vector<std::string> &arguments() const { return arguments_; }
    const std::string &programDirectory() const { return programDirectory_; }
    // The current directory the program was started in, before it became the program's.
    const std::string &startDirectory() const { return startDirectory_; }

    // Ends the running message loop with `code` once the current message is handled.
    static void postQuitMessage(int code);

protected:
    bool discoverLocales();

private:
    class LoopHooks;
    void armIdle() { idlePending_ = true; }
    void runIdle();
    // Qt's own texts (standard buttons, file dialogs) in the chosen language.
    void followLanguageInQt(uint16_t language);

    std::string programDirectory_;
    std::string startDirectory_;
    std::unique_ptr<XFrameWnd> mainWindow_;
    std::vector<std::string> arguments_;
    uint32_t lastIdleMessage_ = 0;
    int lastMouseX_ = -1;
    int lastMouseY_ = -1;
    resources::CLocaleCatalog catalog_;
    uint16_t threadLanguage_ = 0;
    uint16_t userLanguageOverride_ = 0;
    bool running_ = false;
    bool idlePending_ = true;
    bool inIdle_ = false;
    std::unique_ptr<LoopHooks> hooks_;
    std::unique_ptr<QTranslator> qtTranslator_;
};

// The application object, or null when there is none.
XApplication *xApp();

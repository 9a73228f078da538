#pragma once
#include <QIcon>
#include <string>

#include "lanlocator/framework/x_frame_wnd.h"
#include "lanlocator/shell/locator_settings.h"
#include "lanlocator/shell/window_options.h"

class QMenu;

// The locator's main frame: title, icon, main menu with the language submenu,
// accelerators, status bar, window placement from and to the settings, the close
// question, exit, about and language commands. The main window with its views builds
// on it.
class CLocatorFrame : public XFrameWnd {
public:
    static constexpr uint32_t kTitleString = 102;
    static constexpr uint32_t kAppIcon = 102;
    static constexpr uint32_t kMainMenu = 104;
    static constexpr uint32_t kAccelerators = 103;
    static constexpr uint32_t kExitQuestion = 172;
    static constexpr uint32_t kLanguageMenuTitle = 246;
    static constexpr int kCmdExit = 40001;
    static constexpr int kCmdAbout = 40002;
    static constexpr int kCmdLanguageFirst = 44000;
    static constexpr int kLanguageMenuPopup = 1;  // the second top-level popup

    explicit CLocatorFrame(WindowOptions options);

    // Reads the placement, creates the window and shows it; false when it cannot.
    virtual bool createMainWindow();
    const WindowOptions &options() const { return options_; }
    const locator_settings::WindowPlacement &placement() const { return placement_; }
    // The placement kept now: the window's normal rectangle and the panes and flags.
    locator_settings::WindowPlacement currentPlacement() const;

    intptr_t onCommand(QWidget *control, int code, int id) override;
    intptr_t windowProc(const XMessage &message) override;
    void onDestroy() override;
    void languageChanged(XApplication *application,
                         const std::shared_ptr<const resources::CResourceModule> &module,
                         uint16_t language) override;

protected:
    // The menu, its language submenu and the accelerators of the current module.
    void loadMenus();
    // Asks the exit question; true on Yes.
    bool confirmExit();
    void showWithCommand(int showCmd);
    // A first run (no placement stored) sizes the window before it shows; the frame keeps
    // the default rectangle.
    virtual void fitFirstRun() {}

    locator_settings::WindowPlacement placement_;

private:
    WindowOptions options_;
};

// The box that ends a start on a configuration file that is there but cannot be read: its name
// and the reason (`error`, an errno value).
void showUnreadableConfiguration(const std::string &path, int error);

// The name of a language for the language menu ("English", "Русский", ...).
QString languageDisplayName(uint16_t language);

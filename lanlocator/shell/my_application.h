#pragma once
#include <functional>
#include <memory>

#include "lanlocator/framework/x_application.h"
#include "lanlocator/shell/locator_frame.h"
#include "lanlocator/shell/single_instance_lock.h"
#include "lanlocator/shell/window_options.h"
#include "lanlocator/storage/work_directory_lock.h"

// The locator's application: one copy at a time, the remove switch, the locale bundle
// (stored "Language" first), the login, then the main window; on the way out the
// language goes back to the settings.
class CMyApplication : public XApplication {
public:
    static constexpr const char *kNoBundleText = "The program can't find resource library.";
    using MainWindowFactory = std::function<std::unique_ptr<CLocatorFrame>(const WindowOptions &)>;

    CMyApplication(int argc, char **argv, std::string programDirectory);
    ~CMyApplication() override;

    // What makes the main window (by default the bare frame).
    void setMainWindowFactory(MainWindowFactory factory) { factory_ = std::move(factory); }
    const WindowOptions &options() const { return options_; }

    bool initInstance() override;
    int exitInstance(int exitCode) override;

    // True when an argument is '-', '/' or '\' followed by exactly "remove".
    static bool hasRemoveSwitch(const std::vector<std::string> &arguments);

private:
    // One locator per working directory, and a configuration that can be read; each refusal
    // is told in a message box.
    bool claimWorkDirectory();

    CSingleInstanceLock instanceLock_;
    storage::CWorkDirectoryLock workDirectoryLock_;
    WindowOptions options_;
    MainWindowFactory factory_;
};

#include "lanlocator/shell/window_main.h"

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <utility>

#include "lanlocator/shell/my_application.h"
#include "platform/install_layout.h"

namespace {

constexpr int kExitNoDisplay = 1;
constexpr const char *kNoDisplayLine =
    "lanlocator: no display: use --console to watch the devices without a window\n";

bool isSet(const char *variable)
{
    const char *value = std::getenv(variable);
    return value && *value;
}

// The platform Qt is going to use: -platform NAME, else QT_QPA_PLATFORM; "" for the default.
std::string_view platformName(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform")
            return argv[i + 1];
    const char *variable = std::getenv("QT_QPA_PLATFORM");
    return variable ? variable : "";
}

// Whether the platform has a display to connect to; the offscreen, minimal and frame-buffer
// platforms need none.
bool displayAvailable(int argc, char **argv)
{
    const std::string_view platform = platformName(argc, argv);
    if (platform.starts_with("xcb"))
        return isSet("DISPLAY");
    if (platform.starts_with("wayland"))
        return isSet("WAYLAND_DISPLAY");
    if (!platform.empty())
        return true;
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

// A display that is named but cannot be reached makes Qt end the process while it starts:
// the one clear line instead.
QtMessageHandler sPreviousHandler = nullptr;

void startupMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        std::cerr << kNoDisplayLine << std::flush;
        std::_Exit(kExitNoDisplay);
    }
    if (sPreviousHandler)
        sPreviousHandler(type, context, text);
    else
        std::cerr << text.toStdString() << '\n';
}

}  // namespace

bool hasRemoveSwitch(int argc, char **argv)
{
    return CMyApplication::hasRemoveSwitch(std::vector<std::string>(argv, argv + argc));
}

int runLocatorWindow(int argc, char **argv, CMyApplication::MainWindowFactory mainWindow)
{
    if (!displayAvailable(argc, argv)) {
        std::cerr << kNoDisplayLine;
        return kExitNoDisplay;
    }
    sPreviousHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication qt(argc, argv);
    qInstallMessageHandler(sPreviousHandler);
    CMyApplication application(argc, argv, platform::libraryDirectory());
    application.setMainWindowFactory(std::move(mainWindow));
    return application.run();
}

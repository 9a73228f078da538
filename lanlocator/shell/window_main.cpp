#include "lanlocator/shell/window_main.h"

#include <QApplication>

#include "lanlocator/shell/my_application.h"
#include "lanlocator/views/main_wnd.h"
#include "platform/install_layout.h"

int runLocatorWindow(int argc, char **argv)
{
    QApplication qt(argc, argv);
    CMyApplication application(argc, argv, platform::libraryDirectory());
    application.setMainWindowFactory([](const WindowOptions &options) -> std::unique_ptr<CLocatorFrame> {
        return std::make_unique<CMainWnd>(options);
    });
    return application.run();
}

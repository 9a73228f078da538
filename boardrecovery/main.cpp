// boardrecovery: the window by default; the console front end with --no-gui or without a display.
#include <cstdlib>
#include <cstring>

#include "boardrecovery/console/console_front_end.h"
#ifdef BOARDRECOVERY_HAS_FORM
#include "boardrecovery/form/form_main.h"
#endif

namespace {

bool wantsConsole(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-gui") == 0)
            return true;
    }
    const char *display = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    bool hasDisplay = (display && *display) || (wayland && *wayland) || (platform && *platform);
    return !hasDisplay;
}

}  // namespace

int main(int argc, char **argv)
{
#ifdef BOARDRECOVERY_HAS_FORM
    if (!wantsConsole(argc, argv))
        return runBoardRecoveryForm(argc, argv);
#else
    (void)wantsConsole;
#endif
    return boardrecovery::runConsoleFrontEnd(argc, argv);
}

// boardrecovery: the window by default; the console front end with --no-gui or without a display.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boardrecovery/console/console_front_end.h"
#include "boardrecovery/console/console_options.h"
#include "platform/program_version.h"
#include "platform/standard_output.h"
#ifdef BOARDRECOVERY_HAS_FORM
#include "boardrecovery/form/form_main.h"
#endif

namespace {

#ifdef BOARDRECOVERY_HAS_FORM
constexpr bool kHasWindow = true;
#else
constexpr bool kHasWindow = false;
#endif

// Both synopses first, as "Usage: ... / or: ..." (the manual page's SYNOPSIS is made from
// them), then what the program does and the console's options.
void printHelp()
{
    const std::string console = boardrecovery::consoleUsage();
    if (!kHasWindow) {
        std::fputs(console.c_str(), stdout);
        return;
    }
    // The console's first line is its "Usage: " synopsis.
    const size_t synopsisStart = std::strlen("Usage: ");
    const size_t synopsisEnd = console.find('\n') + 1;
    std::printf("Usage: boardrecovery [BOARD] [ADDRESS] [IMAGE.bin] [DUMP.bin]\n"
                "  or:  %s"
                "Rescues a Quelt QV board through its boot monitor. Opens its window unless --no-gui\n"
                "is given or there is no display; the window takes the board, address and files\n"
                "from the same parameters as the console.\n\n%s",
                console.substr(synopsisStart, synopsisEnd - synopsisStart).c_str(),
                console.substr(synopsisEnd).c_str());
}

// --help and --version answer before any front end starts, so they work without a display.
bool answeredAtOnce(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(platform::versionText("boardrecovery").c_str(), stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printHelp();
            return true;
        }
    }
    return false;
}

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
    platform::watchStandardOutput();
    if (answeredAtOnce(argc, argv))
        return platform::finishStandardOutput("boardrecovery", 0);
#ifdef BOARDRECOVERY_HAS_FORM
    if (!wantsConsole(argc, argv))
        return runBoardRecoveryForm(argc, argv);
#else
    (void)wantsConsole;
#endif
    // Output that never reached its reader is a failure, as for any command-line tool.
    return platform::finishStandardOutput("boardrecovery", boardrecovery::runConsoleFrontEnd(argc, argv));
}

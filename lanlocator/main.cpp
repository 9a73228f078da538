/*
 * Chooses a front end from the command line and runs it. When the window is built and no
 * console-only switch is given, help and version are answered here and every other argument goes
 * to the window. Otherwise the options are parsed, the resource catalog must be found, and the
 * console runs. Whatever exit code run returns is handed to finishStandardOutput.
 */
#include "lanlocator/console/console_main.h"
#include "lanlocator/console/console_options.h"
#include "lanlocator/resources/locale_catalog.h"
#include "platform/install_layout.h"
#include "platform/program_version.h"
#include "platform/standard_output.h"

#if defined(QV_HAVE_WINDOW)
#include "lanlocator/shell/window_main.h"
#include "lanlocator/views/main_wnd.h"
#endif

#include <initializer_list>
#include <iostream>
#include <string_view>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
// Returned as soon as hasRemoveSwitch matches, before any option is parsed or any window is made.
constexpr int kExitStartupEnd = -1;  // as the window's start-up ends

// True only when an argument after the program name equals one of the names exactly, so
// "--console=1" or bundled short options do not match.
bool hasArgument(int argc, char **argv, std::initializer_list<std::string_view> names)
{
    for (int i = 1; i < argc; ++i)
        for (std::string_view name : names)
            if (name == argv[i])
                return true;
    return false;
}

int run(int argc, char **argv)
{
#if defined(QV_HAVE_WINDOW)
    if (hasRemoveSwitch(argc, argv))
        return kExitStartupEnd;
    // Without --console every argument goes on to the window, Qt's own options included.
    // The device-list options are the console's without a window.
    if (!hasArgument(argc, argv,
                     {"--console", "--list-devices", "--list-device-names", "--add-device", "--set-device",
                      "--remove-device"})) {
        // Answered before the window starts; the usage printed is the console's.
        if (hasArgument(argc, argv, {"--help", "-h"})) {
            std::cout << ConsoleOptions::usage();
            return 0;
        }
        if (hasArgument(argc, argv, {"--version"})) {
            std::cout << platform::versionText("lanlocator");
            return 0;
        }
        return runLocatorWindow(argc, argv,
                                [](const WindowOptions &options) -> std::unique_ptr<CLocatorFrame> {
                                    return std::make_unique<CMainWnd>(options);
                                });
    }
#endif
    std::string error;
    // Reached when a console-only switch is present, or always when the window is not built. A
    // parse failure prints the reason and the usage and exits with 2.
    const std::optional<ConsoleOptions> options = ConsoleOptions::parse(argc, argv, error);
    if (!options) {
        std::cerr << "lanlocator: " << error << '\n' << ConsoleOptions::usage();
        return kExitUsage;
    }
    if (options->help) {
        std::cout << ConsoleOptions::usage();
        return 0;
    }
    if (options->version) {
        std::cout << platform::versionText("lanlocator");
        return 0;
    }
    resources::CLocaleCatalog catalog;
    // The console runs only when the catalog finds its resources in the library directory;
    // otherwise the program exits with 1.
    if (!catalog.discover(platform::libraryDirectory())) {
        std::cerr << "The program can't find resource library." << '\n';
        return kExitFailure;
    }
#if !defined(QV_HAVE_WINDOW)
    if (!options->console)
        std::cerr << "lanlocator: the window is not built; running the console front end\n";
#endif
    return runConsole(*options);
}

}  // namespace

int main(int argc, char **argv)
{
    // Output that never reached its reader is a failure, as for any command-line tool.
    platform::watchStandardOutput();
    return platform::finishStandardOutput("lanlocator", run(argc, argv));
}

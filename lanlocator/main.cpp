#include "lanlocator/console/console_main.h"
#include "lanlocator/console/console_options.h"
#include "lanlocator/resources/locale_catalog.h"
#include "platform/install_layout.h"
#include "platform/program_version.h"

#if defined(QV_HAVE_WINDOW)
#include "lanlocator/shell/window_main.h"
#endif

#include <iostream>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

}  // namespace

int main(int argc, char **argv)
{
    std::string error;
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
#if defined(QV_HAVE_WINDOW)
    if (!options->console)
        return runLocatorWindow(argc, argv);
#endif
    resources::CLocaleCatalog catalog;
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

#include "lanlocator/console/console_main.h"

#include "lanlocator/console/console_front_end.h"
#include "lanlocator/console/console_login.h"
#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/devices/work_directories.h"
#include "lanlocator/metrics/metrics_server.h"
#include "platform/last_error.h"
#include "platform/program_dir.h"

#include <csignal>
#include <iostream>

namespace {

constexpr int kExitFailure = 1;

void onStopSignal(int)
{
    CConsoleFrontEnd::requestStop();
}

}  // namespace

int runConsole(const ConsoleOptions &options)
{
    std::string reason;
    const std::optional<WorkDirectories> directories =
        chooseWorkDirectories(options.workDirectory, platform::programDirectory(), reason);
    if (!directories) {
        std::cerr << "lanlocator: " << reason << '\n';
        return kExitFailure;
    }
    credentials::setCredentialFilePath(directories->configuration + "/" + CDeviceManager::kConfigFileName);
    if (!consoleLogin(credentials::credentialStore(), options.passwordFile, reason)) {
        std::cerr << "lanlocator: " << reason << '\n';
        return kExitFailure;
    }

    // The manager is destroyed before the handlers go back to default, so Ctrl-C always
    // ends with the thread stopped and the file written.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    CDeviceManager manager;
    manager.setWorkDirectory(directories->configuration);
    manager.setLogDirectory(directories->logs);
    manager.setBroadcastTarget(options.broadcastAddress, options.broadcastPort);
    if (!manager.start()) {
        const uint32_t error = platform::lastError();
        std::cerr << "lanlocator: the device manager cannot start: error " << error << ' '
                  << platform::errorText(error) << '\n';
        return kExitFailure;
    }
    if (!manager.isApiLoaded())
        std::cerr << "lanlocator: libzncp_switches.so is not available; devices are shown but not polled\n";
    // Declared after the manager, so it stops before the records go.
    CMetricsServer metrics(manager);
    if (options.metrics) {
        if (!metrics.start(*options.metrics, reason)) {
            std::cerr << "lanlocator: " << reason << '\n';
            return kExitFailure;
        }
        std::cerr << "lanlocator: serving metrics on http://" << options.metrics->address << ':'
                  << metrics.port() << "/metrics\n";
    }
    CConsoleFrontEnd frontEnd(manager, options, std::cout);
    return frontEnd.run();
}

#include "lanlocator/console/console_main.h"

#include "lanlocator/console/console_front_end.h"
#include "lanlocator/console/console_login.h"
#include "lanlocator/console/device_list_command.h"
#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/configuration_file.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/devices/device_statistics.h"
#include "lanlocator/devices/work_directories.h"
#include "lanlocator/metrics/metrics_server.h"
#include "lanlocator/storage/edit_lock.h"
#include "lanlocator/storage/whole_file.h"
#include "lanlocator/storage/work_directory_lock.h"
#include "lanlocator/web/live_feed.h"
#include "lanlocator/web/state_history_file.h"
#include "lanlocator/web/web_pages.h"
#include "lanlocator/web/web_router.h"
#include "platform/install_layout.h"
#include "platform/last_error.h"
#include "platform/program_dir.h"

#include <csignal>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>

namespace {

constexpr int kExitFailure = 1;

void onStopSignal(int)
{
    CConsoleFrontEnd::requestStop();
}

void onReloadSignal(int)
{
    CConsoleFrontEnd::requestReload();
}

void reportFileEvent(const CDeviceManager::FileEvent &event)
{
    switch (event.kind) {
    case CDeviceManager::FileEvent::kBackupKept:
        std::cerr << "lanlocator: the configuration held device keys that do not open with this login, or "
                     "more devices than the list keeps; the file as it was is kept in "
                  << event.path << '\n';
        break;
    case CDeviceManager::FileEvent::kWriteFailed:
        std::cerr << "lanlocator: error: " << event.path
                  << " cannot be written: " << storage::errorText(event.error)
                  << "; the changes are kept in memory only\n";
        break;
    case CDeviceManager::FileEvent::kAutologFailed:
        std::cerr << "lanlocator: error: " << event.path
                  << " cannot be written: " << storage::errorText(event.error)
                  << "; the event log lines are kept in memory only\n";
        break;
    }
}

// A file that is there but cannot be read is never taken for a missing one, nor replaced.
void reportUnreadable(const std::string &path, int error)
{
    std::cerr << "lanlocator: " << path << " cannot be read: " << storage::errorText(error)
              << "; it is left as it is\n";
}

// One locator per working directory; its configuration must be readable before anybody logs
// in, so that an unreadable file is never replaced. A watcher lets the list commands change the
// file beside it, as it rereads the file before it writes.
bool claimWorkDirectory(storage::CWorkDirectoryLock &lock, const std::string &directory)
{
    // The claim, its record and the removal of what a killed writer left are one edit.
    const storage::CEditLock edit(directory);
    int error = edit.error();
    switch (edit.lacking() ? storage::CWorkDirectoryLock::kFailed
                           : lock.acquire(directory, error, storage::CWorkDirectoryLock::kConsole)) {
    case storage::CWorkDirectoryLock::kLocked:
        break;
    case storage::CWorkDirectoryLock::kHeldByAnother:
        std::cerr << "lanlocator: another locator is using the working directory " << directory << '\n';
        return false;
    case storage::CWorkDirectoryLock::kFailed:
        std::cerr << "lanlocator: the working directory " << directory
                  << " cannot be locked: " << storage::errorText(error) << '\n';
        return false;
    }
    const std::string path = directory + "/" + CDeviceManager::kConfigFileName;
    // Left by a writer killed while writing: every writer holds the edit lock while it writes.
    if (edit.held())
        storage::removeLeftTemporaries(path);
    if (!CConfigurationFile::load(path, error)) {
        reportUnreadable(path, error);
        return false;
    }
    return true;
}

// Says where it serves, and what anyone who can reach a non-loopback address gets.
bool startHttpServer(CMetricsServer &server, const MetricsEndpoint &endpoint)
{
    std::string reason;
    if (!server.start(endpoint, reason)) {
        std::cerr << "lanlocator: " << reason << '\n';
        return false;
    }
    const std::string root = std::string(endpoint.tls() ? "https" : "http") + "://" + endpoint.address + ':' +
                             std::to_string(server.port());
    std::cerr << "lanlocator: serving metrics on " << root << "/metrics and the pages on " << root << '/';
    if (!endpoint.loopback()) {
        std::cerr << "; not loopback: anyone who reaches this address sees the fleet"
                  << (endpoint.tls() ? "" : ", read-only: commands need TLS (--tls-cert, --tls-key)");
    }
    std::cerr << '\n';
    return true;
}

void reportWebLine(const std::string &line)
{
    std::cerr << "lanlocator: " << line << '\n';
}

// The fleet's pages on the server's paths; they must outlive the server's run.
void routeWebPages(CHttpServer &server, web::CWebPages &pages)
{
    for (std::string_view path : web::webExactPaths())
        server.route(std::string(path), pages);
    server.routePrefix(std::string(web::kDevicePathPrefix), pages);
}

// Where this run keeps its files; a relative --workdir is taken from where the program was
// started, as in the window.
std::optional<WorkDirectories> consoleWorkDirectories(const ConsoleOptions &options)
{
    std::string reason;
    std::optional<WorkDirectories> directories = chooseWorkDirectories(
        options.workDirectory.empty() ? std::string()
                                      : std::filesystem::absolute(options.workDirectory).string(),
        platform::programDirectory(), reason);
    if (!directories)
        std::cerr << "lanlocator: " << reason << '\n';
    return directories;
}

void catchSignals(std::initializer_list<int> signalNumbers, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : signalNumbers)
        sigaction(signalNumber, &action, nullptr);
}

// The device keys of the configuration open only with the login.
bool logIn(const WorkDirectories &directories, const ConsoleOptions &options)
{
    const std::string configuration = directories.configuration + "/" + CDeviceManager::kConfigFileName;
    int error = 0;
    if (!credentials::credentialStore().load(configuration, error)) {
        reportUnreadable(configuration, error);
        return false;
    }
    std::string reason;
    if (!consoleLogin(credentials::credentialStore(), options.passwordFile, reason)) {
        std::cerr << "lanlocator: " << reason << '\n';
        return false;
    }
    return true;
}

bool startDeviceManager(CDeviceManager &manager)
{
    if (manager.start())
        return true;
    if (const int readError = manager.configurationReadError()) {
        reportUnreadable(manager.configurationPath(), readError);
        return false;
    }
    const uint32_t error = platform::lastError();
    std::cerr << "lanlocator: the device manager cannot start: error " << error << ' '
              << platform::errorText(error) << '\n';
    return false;
}

// The front end's exit code unless the configuration, an autolog or the state history could
// not be written.
int stopWatching(CDeviceManager &manager, const web::CStateHistoryFile &history,
                 const ConsoleOptions &options, int code)
{
    manager.stopAndWrite();
    std::string historyError;
    const bool historyKept =
        !options.metrics || history.save(manager, DeviceStatistics::unixTimeMs(), historyError);
    if (!historyKept)
        std::cerr << "lanlocator: cannot keep the state history: " << historyError << '\n';
    return manager.anyWriteFailed() || manager.anyAutologFailed() || !historyKept ? kExitFailure : code;
}

// Watches and commands the devices until the front end ends, serving the pages when asked.
int watchDevices(const ConsoleOptions &options, const WorkDirectories &directories)
{
    // The manager is destroyed before the handlers go back to default, so Ctrl-C always
    // ends with the thread stopped and the file written.
    catchSignals({SIGINT, SIGTERM}, onStopSignal);

    CDeviceManager manager;
    manager.setWorkDirectory(directories.configuration);
    manager.setLogDirectory(directories.logs);
    manager.setBroadcastTarget(options.broadcastAddress, options.broadcastPort);
    manager.setFileListener(reportFileEvent);
    manager.setListEditedBeside(true);
    // The pages in every language of the bundles, whatever the console's own.
    web::CWebPages pages(manager, web::CPageTexts::discover(platform::libraryDirectory()),
                         web::checkAdministratorLogin, reportWebLine);
    // Declared after the manager, so it stops before the records go; started before it,
    // so a port that cannot be had ends the run before any device hears from us.
    CMetricsServer metrics(manager);
    routeWebPages(metrics.http(), pages);
    if (options.metrics && !startHttpServer(metrics, *options.metrics))
        return kExitFailure;
    if (!startDeviceManager(manager))
        return kExitFailure;
    if (!manager.isApiLoaded())
        std::cerr << "lanlocator: libzncp_switches.so is not available; devices are shown but not polled\n";
    // The pages' state timelines go on from where the last run left them.
    const web::CStateHistoryFile history(directories.configuration);
    if (options.metrics)
        history.restore(manager, DeviceStatistics::unixTimeMs(), reportWebLine);
    // The open pages hear of every change the console prints.
    web::CLiveFeed feed(manager, metrics.http().events());
    CConsoleFrontEnd frontEnd(manager, options, std::cout);
    if (options.metrics) {
        feed.start();
        frontEnd.setForward(&feed);
    }
    const int code = frontEnd.run();
    // The thread stops while the front end still exists: a change it was reporting finds it.
    return stopWatching(manager, history, options, code);
}

}  // namespace

int runConsole(const ConsoleOptions &options)
{
    const std::optional<WorkDirectories> directories = consoleWorkDirectories(options);
    if (!directories)
        return kExitFailure;
    if (options.deviceList && options.deviceList->kind == DeviceListCommand::kListNames)
        return printDeviceNames(*directories, std::cout);
    // A reload asked for while the watcher still starts is served once it runs: a list command
    // beside it may tell it as soon as it holds the directory.
    if (!options.deviceList)
        catchSignals({SIGHUP}, onReloadSignal);
    // The list commands take the short edit lock themselves, beside a watcher too.
    storage::CWorkDirectoryLock lock;
    if (!options.deviceList && !claimWorkDirectory(lock, directories->configuration))
        return kExitFailure;
    if (!logIn(*directories, options))
        return kExitFailure;
    if (options.deviceList)
        return runDeviceListCommand(options, *directories, std::cout);
    return watchDevices(options, *directories);
}

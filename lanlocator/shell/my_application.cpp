/*
 * Runs the locator's startup and shutdown on top of XApplication. initInstance takes its steps in
 * order and stops at the first refusal: the single-instance lock, the remove switch, the locale
 * bundle with the stored language, the working directories, the directory lock with the
 * configuration load, the credential store, the login, and finally the main window made by
 * factory_. options_ is parsed in the constructor and updated with the chosen directories before
 * claimWorkDirectory reads them. exitInstance releases the instance lock, deletes the main window,
 * releases the directory lock, and stores the thread's language.
 */
#include "lanlocator/shell/my_application.h"

#include <filesystem>

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/configuration_file.h"
#include "lanlocator/devices/work_directories.h"
#include "lanlocator/framework/x_message_box.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/shell/authorization_dialog.h"
#include "lanlocator/shell/locator_settings.h"
#include "lanlocator/storage/whole_file.h"

CMyApplication::CMyApplication(int argc, char **argv, std::string programDirectory)
    : XApplication(argc, argv, std::move(programDirectory)),
      options_(WindowOptions::parse(arguments(), startDirectory()))
{
    // The default makes a bare CLocatorFrame; setMainWindowFactory replaces it before run().
    factory_ = [](const WindowOptions &options) { return std::make_unique<CLocatorFrame>(options); };
}

CMyApplication::~CMyApplication() = default;

bool CMyApplication::hasRemoveSwitch(const std::vector<std::string> &arguments)
{
    // Starts at 1 to skip the program name. "-remove" matches, but "--remove" and "-removed" do
    // not, since everything after the first character must equal "remove".
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument.size() > 1 && (argument[0] == '-' || argument[0] == '/' || argument[0] == '\\') &&
            argument.compare(1, std::string::npos, "remove") == 0)
            return true;
    }
    return false;
}

bool CMyApplication::claimWorkDirectory()
{
    namespace ids = resources::ids;
    // Depends on options_.workDirectory, which initInstance sets just before calling this.
    const std::string configuration = options_.configurationPath(programDirectory());
    const std::string directory = std::filesystem::path(configuration).parent_path().string();
    int error = 0;
    switch (workDirectoryLock_.acquire(directory, error)) {
    case storage::CWorkDirectoryLock::kLocked:
        break;
    case storage::CWorkDirectoryLock::kHeldByAnother:
        xMessageBox(nullptr, xres::formatString(ids::kWorkDirectoryInUse, directory), QString(),
                    MbIcon::Error);
        return false;
    case storage::CWorkDirectoryLock::kFailed:
        xMessageBox(nullptr,
                    xres::formatString(ids::kConfigurationUnreadable, directory, storage::errorText(error)),
                    QString(), MbIcon::Error);
        return false;
    }
    // Runs only once the directory lock is held, so no other locator can be writing a temporary
    // here.
    storage::removeLeftTemporaries(configuration);  // a locator killed while writing; nobody else writes here
    // A file that is there but cannot be read is never replaced: the program ends instead.
    if (!CConfigurationFile::load(configuration, error)) {
        showUnreadableConfiguration(configuration, error);
        return false;
    }
    return true;
}

bool CMyApplication::initInstance()
{
    // A second copy ends silently, without a message.
    if (!instanceLock_.acquire())
        return false;
    // Checked after the instance lock, so a second copy given the switch already ended at the
    // lock.
    if (hasRemoveSwitch(arguments()))
        return false;
    if (!discoverLocales()) {
        xMessageBox(nullptr, kNoBundleText, QString(), MbIcon::Error);
        return false;
    }
    {
        auto settings = locator_settings::open();
        selectLocale(locator_settings::readLanguage(*settings));  // a failure keeps the default
    }
    // The store of this run's working directory (read afresh: an earlier run in the same
    // process may have read another).
    std::string reason;
    const std::optional<WorkDirectories> directories =
        chooseWorkDirectories(options_.workDirectory, programDirectory(), reason);
    if (!directories) {
        xMessageBox(nullptr, QString::fromStdString(reason), QString(), MbIcon::Error);
        return false;
    }
    // The chosen directories replace the parsed ones so that the configuration path, the directory
    // lock and the main window all see the same values.
    options_.workDirectory = directories->configuration;
    options_.logDirectory = directories->logs;
    if (!claimWorkDirectory())
        return false;
    const std::string configuration = options_.configurationPath(programDirectory());
    int error = 0;
    // Reads the same configuration file that claimWorkDirectory loaded, while the directory lock
    // is held.
    if (!credentials::credentialStore().load(configuration, error)) {
        showUnreadableConfiguration(configuration, error);
        return false;
    }
    if (!runLoginDialog(nullptr, authorization_dialog::kLogin))
        return false;
    setMainWindow(factory_(options_));
    auto *frame = static_cast<CLocatorFrame *>(mainWindow());
    // A null frame or a failed createMainWindow ends startup with false.
    return frame && frame->createMainWindow();
}

int CMyApplication::exitInstance(int exitCode)
{
    // The main window is deleted before the directory lock goes, so nothing of the window still
    // runs once another locator may claim the directory.
    instanceLock_.release();
    deleteMainWindow();
    workDirectoryLock_.release();
    auto settings = locator_settings::open();
    // Written last, from the thread's current language, so a language changed during the run is
    // kept for the next one.
    locator_settings::writeLanguage(*settings, threadLanguage());
    return XApplication::exitInstance(exitCode);
}

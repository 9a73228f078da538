#include "lanlocator/shell/my_application.h"

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/work_directories.h"
#include "lanlocator/framework/x_message_box.h"
#include "lanlocator/shell/authorization_dialog.h"
#include "lanlocator/shell/locator_settings.h"

CMyApplication::CMyApplication(int argc, char **argv, std::string programDirectory)
    : XApplication(argc, argv, std::move(programDirectory)), options_(WindowOptions::parse(arguments()))
{
    factory_ = [](const WindowOptions &options) { return std::make_unique<CLocatorFrame>(options); };
}

CMyApplication::~CMyApplication() = default;

bool CMyApplication::hasRemoveSwitch(const std::vector<std::string> &arguments)
{
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument.size() > 1 && (argument[0] == '-' || argument[0] == '/' || argument[0] == '\\') &&
            argument.compare(1, std::string::npos, "remove") == 0)
            return true;
    }
    return false;
}

bool CMyApplication::initInstance()
{
    // A second copy ends silently, without a message.
    if (!instanceLock_.acquire())
        return false;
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
    options_.workDirectory = directories->configuration;
    options_.logDirectory = directories->logs;
    const std::string configuration = options_.configurationPath(programDirectory());
    credentials::setCredentialFilePath(configuration);
    credentials::credentialStore().load(configuration);
    if (!runLoginDialog(nullptr, authorization_dialog::kLogin))
        return false;
    setMainWindow(factory_(options_));
    auto *frame = static_cast<CLocatorFrame *>(mainWindow());
    return frame && frame->createMainWindow();
}

int CMyApplication::exitInstance(int exitCode)
{
    instanceLock_.release();
    deleteMainWindow();
    auto settings = locator_settings::open();
    locator_settings::writeLanguage(*settings, threadLanguage());
    return XApplication::exitInstance(exitCode);
}

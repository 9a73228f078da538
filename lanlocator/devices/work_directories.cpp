/*
 * Picks the configuration and log directories, creating the user's own ones when they are needed.
 */
#include "lanlocator/devices/work_directories.h"

#include "platform/install_layout.h"
#include "platform/user_directories.h"

#include <filesystem>

namespace {

constexpr const char *kLogFolder = "/logs";

}  // namespace

std::optional<WorkDirectories> chooseWorkDirectories(const std::string &workDirectoryOption,
                                                     const std::string &programDirectory, std::string &error)
{
    // An explicit option, or a program directory not kept per user, means one existing directory
    // holds both files.
    if (!workDirectoryOption.empty() || !platform::keepsFilesPerUser(programDirectory)) {
        const std::string &directory = workDirectoryOption.empty() ? programDirectory : workDirectoryOption;
        std::error_code failure;
        // The error_code overload does not throw; a failed check counts as a missing directory.
        if (!std::filesystem::is_directory(directory, failure)) {
            error = "the working directory " + directory + " does not exist";
            return std::nullopt;
        }
        return WorkDirectories{directory, directory};
    }
    WorkDirectories directories{platform::userConfigDirectory(), platform::userStateDirectory() + kLogFolder};
    // Short-circuit: the log directory is not made when the configuration one fails, so error
    // holds the first reason.
    if (!platform::makeUserDirectory(directories.configuration, error) ||
        !platform::makeUserDirectory(directories.logs, error))
        return std::nullopt;
    return directories;
}

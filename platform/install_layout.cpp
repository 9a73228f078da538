#include "platform/install_layout.h"

#include "platform/program_dir.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// From the program's directory to the private directory, as the install rules lay it out.
constexpr const char *kPrivateDirectoryFromPrograms = QV_PRIVATE_DIR_FROM_PROGRAMS;

std::string installedPrivateDirectory()
{
    const std::string path = programDirectory() + "/" + kPrivateDirectoryFromPrograms;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? path : std::string();
}

}  // namespace

bool runsInstalled()
{
    return !installedPrivateDirectory().empty();
}

std::string libraryDirectory()
{
    const std::string installed = installedPrivateDirectory();
    return installed.empty() ? programDirectory() : installed;
}

bool keepsFilesPerUser(const std::string &programDirectory)
{
    return runsInstalled() || ::access(programDirectory.c_str(), W_OK) != 0;
}

}  // namespace platform

/*
 * Builds the per-user config and state paths from the XDG variables or the home directory, and
 * creates a directory path one component at a time.
 */
#include "platform/user_directories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr const char *kToolsFolder = "/quelt-qv";
constexpr mode_t kPrivateMode = 0700;

std::string homeDirectory()
{
    const char *home = std::getenv("HOME");
    // An empty HOME counts as unset; the password entry comes next, then "/".
    if (home && *home)
        return home;
    const passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

std::string baseDirectory(const char *variable, const char *fallbackBelowHome)
{
    const char *value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    return homeDirectory() + fallbackBelowHome;
}

}  // namespace

std::string userConfigDirectory()
{
    return baseDirectory("XDG_CONFIG_HOME", "/.config") + kToolsFolder;
}

std::string userStateDirectory()
{
    return baseDirectory("XDG_STATE_HOME", "/.local/state") + kToolsFolder;
}

bool makeUserDirectory(const std::string &path, std::string &error)
{
    // Each pass creates one prefix: "/a/b" makes "/a" and then "/a/b"; starting the search at 1
    // skips the root slash.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        // EEXIST is accepted for parents already there; the 0700 mode, less the umask, applies
        // only to new directories.
        if (::mkdir(part.c_str(), kPrivateMode) != 0 && errno != EEXIST) {
            error = "cannot create " + part + ": " + std::strerror(errno);
            return false;
        }
        if (end == std::string::npos)
            break;
    }
    struct stat info {};
    // EEXIST also comes from a file of that name, hence the final check.
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = path + " is not a directory";
        return false;
    }
    return true;
}

}  // namespace platform

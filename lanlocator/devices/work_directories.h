#pragma once
#include <optional>
#include <string>

// Where the locator keeps lanlocator.conf (the working directory) and its autolog files.
struct WorkDirectories {
    std::string configuration;
    std::string logs;
};

// --workdir when given (both files there); otherwise the program's directory, the build tree
// or a portable copy, as long as the program does not run installed and can write there;
// otherwise the user's own $XDG_CONFIG_HOME/quelt-qv and $XDG_STATE_HOME/quelt-qv/logs,
// created private to the user when missing. Nullopt with the reason in error when the
// directory is missing or cannot be made.
std::optional<WorkDirectories> chooseWorkDirectories(const std::string &workDirectoryOption,
                                                     const std::string &programDirectory, std::string &error);

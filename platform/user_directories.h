#pragma once
#include <string>

namespace platform {

// The user's base directories of the XDG layout with the tools' own folder below them:
// $XDG_CONFIG_HOME/quelt-qv (default ~/.config/quelt-qv) and $XDG_STATE_HOME/quelt-qv
// (default ~/.local/state/quelt-qv). A relative XDG value is ignored, as the layout says.
std::string userConfigDirectory();
std::string userStateDirectory();

// Creates the directory and every missing parent, each new one private to the user (0700).
// False with the reason in error when it cannot be made or is not a directory.
bool makeUserDirectory(const std::string &path, std::string &error);

}  // namespace platform

#pragma once
#include <string>

namespace platform {

// Installed, the programs sit in <prefix>/bin and their libraries and locale bundles in
// the private <prefix>/lib/<multiarch>/quelt-qv; in the build tree or a portable copy
// everything sits side by side in the program's directory.

// True when the program runs from the installed layout (its private directory exists).
bool runsInstalled();

// The directory of the private libraries and the locales folder: the installed private
// directory when the program runs installed, else the program's own directory.
std::string libraryDirectory();

// True when the user's files cannot live in the program's directory: the program runs
// installed, or it cannot write there.
bool keepsFilesPerUser(const std::string &programDirectory);

}  // namespace platform

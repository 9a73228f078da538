#pragma once
#include <string>

namespace platform {

// The line every program prints for --version: "<program> (Quelt QV service tools) <version>".
std::string versionText(const char *program);

}  // namespace platform

#pragma once
#include <string>

namespace platform {

// Directory of the running program (no trailing slash); the programs find their
// libraries, locale bundles and default working files there.
std::string programDirectory();

}  // namespace platform

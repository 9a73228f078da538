#pragma once
#include <string>
#include <string_view>

namespace eventlog {

// A device name made usable as a file name inside the working directory: path separators,
// control characters and characters the common file systems refuse become '_', leading dots
// and blanks become '_', an empty name becomes "_". UTF-8 letters stay.
std::string safeFileName(std::string_view name);

}  // namespace eventlog

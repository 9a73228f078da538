#pragma once
#include <optional>
#include <string>

namespace eventlog {

// The system's text for an error code reported by the device layer (its own codes first,
// then the C library's error numbers); nullopt when the code has no text.
std::optional<std::string> systemErrorText(int code);

}  // namespace eventlog

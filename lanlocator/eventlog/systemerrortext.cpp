#include "lanlocator/eventlog/systemerrortext.h"

#include <array>
#include <cstring>
#include <string_view>

namespace eventlog {

namespace {

struct ErrorText {
  int code;
  std::string_view text;
};

// The codes the device manager reports through its last error.
constexpr std::array kDeviceErrors{
    ErrorText{1, "The device manager is already started."},
    ErrorText{6, "The device record is unknown."},
    ErrorText{8, "Not enough memory."},
    ErrorText{22, "The command is unknown."},
    ErrorText{29, "The switch library refused the device settings."},
    ErrorText{351, "The shutdown command could not be sent."},
    ErrorText{352, "The restart command could not be sent."},
    ErrorText{632, "The switch library is not loaded."},
    ErrorText{4319, "The device is disabled."},
    ErrorText{5023, "The command is not possible in this state or while another command is pending."},
};

}  // namespace

std::optional<std::string> systemErrorText(int code) {
  for (const ErrorText& entry : kDeviceErrors)
    if (entry.code == code) return std::string(entry.text);
  if (code <= 0) return std::nullopt;
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not be in the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  if (!text || std::string_view(text).starts_with("Unknown error")) return std::nullopt;
  return std::string(text);
}

}  // namespace eventlog

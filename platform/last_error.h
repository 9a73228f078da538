#pragma once
#include <cstdint>

namespace platform {

// The calling thread's last error, numbered as the programs' callers expect
// (socket errors in the 10000 range, 997 for a pending operation, the device
// manager's own codes such as 5023 or 4319 kept as they are).
uint32_t lastError();
void setLastError(uint32_t code);

// Well-known numbers shared by the socket and completion-port stand-ins.
constexpr uint32_t kErrorNoMemory = 8;
constexpr uint32_t kErrorWaitTimeout = 258;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorWouldBlock = 10035;
constexpr uint32_t kErrorInProgress = 10036;
constexpr uint32_t kErrorMessageSize = 10040;

// Translates an errno value into the numbering above; unknown values pass unchanged.
uint32_t errorFromErrno(int errnoValue);

// The system's short text for a code, "" when it has none.
const char *errorText(uint32_t code);

}  // namespace platform

#pragma once
// What the files of the device layer share: error codes, timer pacing and the texts of its
// event-log lines. Not for use outside the device layer.
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "zncp_lib/device_identity.h"

#include <cstdint>
#include <string>

namespace device_manager_detail {

namespace ids = resources::ids;

// Error codes of the manager's operations (the thread's last error).
inline constexpr uint32_t kErrorAlreadyStarted = 1;
inline constexpr uint32_t kErrorUnknownRecord = 6;
inline constexpr uint32_t kErrorNoMemory = 8;
inline constexpr uint32_t kErrorUnknownCommand = 22;
inline constexpr uint32_t kErrorLibraryRefused = 29;
inline constexpr uint32_t kErrorShutdownNotSent = 351;
inline constexpr uint32_t kErrorRestartNotSent = 352;
inline constexpr uint32_t kErrorNoLibrary = 632;
inline constexpr uint32_t kErrorDisabled = 4319;
inline constexpr uint32_t kErrorInvalidState = 5023;

inline constexpr uint32_t kTickMs = 10;
inline constexpr uint32_t kTicksPerSecond = 100;
inline constexpr uint32_t kConnectingRebuildTicks = 50;  // 500 ms
inline constexpr uint32_t kCommandRebuildTicks = 30;     // 300 ms
inline constexpr uint32_t kMaxTimeoutSeconds = 86400;    // keeps time-out x 1000 within 32 bits

// A string of the current locale bundle, for event-log lines; empty when missing.
inline std::string text(uint32_t id)
{
    return resources::loadString(id).value_or(std::string());
}

inline bool isDemoIdentifier(uint32_t deviceId)
{
    return (deviceId & zncp::kFactoryNumberMask) == zncp::kDemoFactoryNumber;
}

}  // namespace device_manager_detail

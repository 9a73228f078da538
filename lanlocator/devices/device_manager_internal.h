#pragma once
// What the files of CDeviceManager share: error codes, timer pacing and the layout of
// the parameter block the switch library reports. Not for use outside the manager.
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/resources/text_format.h"
#include "qscrt/inet_addr.h"
#include "zncp_lib/device_identity.h"

#include <cstddef>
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

// Parameter-block words of a report (its mask bits are beside ReportedParameters).
enum : size_t {
    kWordChanged = 0,
    kWordMode = 1,
    kWord2 = 2,
    kWordTag7 = 3,
    kWordVersions = 4,
    kWordTag6 = 20,
    kWordKindHigh = 24,
    kWordKindLow = 25,
    kWordPresent = 26,
    kWordResponse = 27,
    kBlockWords = 28,
};

inline constexpr const char *kVersionFormat = "%01X.%01X.%02X.%04X";
inline constexpr const char *kTag6Format = "%u.%u.%u.%u";
inline constexpr const char *kKindFormat = "%u.%u";
inline constexpr uint32_t kVersionLabels[4] = {ids::kLabelVersion1, ids::kLabelVersion2, ids::kLabelVersion3,
                                               ids::kLabelVersion4};

inline std::string dotted(uint32_t address)
{
    char text[INETADDR_STR_SIZE];
    return inetaddr_to_str(address, text);
}

inline std::string text(uint32_t id)
{
    return resources::loadString(id).value_or(std::string());
}

inline std::string versionText(const uint32_t parts[4])
{
    return resources::formatText(kVersionFormat, {parts[0], parts[1], parts[2], parts[3]});
}

inline bool isDemoIdentifier(uint32_t deviceId)
{
    return (deviceId & zncp::kFactoryNumberMask) == zncp::kDemoFactoryNumber;
}

}  // namespace device_manager_detail

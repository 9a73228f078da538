#pragma once
#include <cstdint>

// Numeric ids of the web pages' strings in the locale bundles (400-499). "fmt" texts are
// printf formats with the arguments named; "log" texts begin with their event-log type code.
namespace web::ids {

inline constexpr uint32_t kFleetTitle = 400;
inline constexpr uint32_t kOnlineOfTotal = 401;  // fmt: %u online, %u devices
inline constexpr uint32_t kFilter = 402;
inline constexpr uint32_t kColumnLastReport = 403;
inline constexpr uint32_t kColumnVersions = 404;
inline constexpr uint32_t kAgoSeconds = 405;  // fmt: %u
inline constexpr uint32_t kAgoMinutes = 406;  // fmt: %u
inline constexpr uint32_t kAgoHours = 407;    // fmt: %u
inline constexpr uint32_t kNever = 408;
inline constexpr uint32_t kConnectionLost = 409;
inline constexpr uint32_t kEventLog = 410;
inline constexpr uint32_t kDownloadLog = 411;
inline constexpr uint32_t kTimelineTitle = 412;
inline constexpr uint32_t kNoHistory = 413;
inline constexpr uint32_t kNewer = 414;
inline constexpr uint32_t kOlder = 415;
inline constexpr uint32_t kPageOf = 416;  // fmt: %u page, %u pages
inline constexpr uint32_t kLogIn = 417;
inline constexpr uint32_t kLogOut = 418;
inline constexpr uint32_t kUser = 419;
inline constexpr uint32_t kPassword = 420;
inline constexpr uint32_t kLockedOut = 421;  // fmt: %u seconds
inline constexpr uint32_t kCommands = 422;
inline constexpr uint32_t kCommandsNeedSecureLink = 423;
inline constexpr uint32_t kLoginForCommands = 424;
inline constexpr uint32_t kLoggedInAs = 425;  // fmt: %s user
inline constexpr uint32_t kFlag = 426;
inline constexpr uint32_t kConfirm = 427;
inline constexpr uint32_t kCancel = 428;
inline constexpr uint32_t kCommandSent = 429;        // fmt: %s command
inline constexpr uint32_t kCommandNotSent = 430;     // fmt: %s command
inline constexpr uint32_t kPendingCommand = 431;     // fmt: %s command
inline constexpr uint32_t kCommandAccepted = 432;    // fmt: %u seconds
inline constexpr uint32_t kLastCommandResult = 433;  // fmt: %d result
inline constexpr uint32_t kLogWebCommand = 434;      // log I: %s command, %s user, %s address
inline constexpr uint32_t kAllDevices = 435;
inline constexpr uint32_t kNoDevices = 436;
inline constexpr uint32_t kDeviceNotFound = 437;
inline constexpr uint32_t kRequestRefused = 438;
inline constexpr uint32_t kLockoutReported = 439;  // fmt: %s address, %u seconds, %u failures
inline constexpr uint32_t kShownOf = 440;          // fmt: %u shown, %u devices
inline constexpr uint32_t kStateCounts = 441;
inline constexpr uint32_t kLogLines = 442;  // fmt: %u lines
inline constexpr uint32_t kTimelineStart = 443;
inline constexpr uint32_t kTimelineNow = 444;
inline constexpr uint32_t kLanguage = 445;
inline constexpr uint32_t kLoginFailed = 446;
inline constexpr uint32_t kReadOnly = 447;

}  // namespace web::ids

#pragma once
#include <cstdint>

// Numeric ids of the strings in the locale bundles. Texts marked "log" begin with their
// event-log type code; "fmt" texts are printf formats with the arguments named.
namespace resources::ids {

inline constexpr uint32_t kMainWindowTitle = 102;
inline constexpr uint32_t kTrayTooltip = 103;
inline constexpr uint32_t kTipRebootRecovery = 104;
inline constexpr uint32_t kTipProperties = 105;
inline constexpr uint32_t kStatusSecondsLeft = 107;  // fmt: %u seconds
inline constexpr uint32_t kPropertiesGeneralTab = 110;
inline constexpr uint32_t kDefaultDeviceName = 118;  // fallback "Unnamed"
inline constexpr uint32_t kErrorConnective = 120;    // copied into a format: no '%'
inline constexpr uint32_t kCaptionLoginError = 121;
inline constexpr uint32_t kCaptionCommandQuestion = 122;
inline constexpr uint32_t kFlagExplanation = 340;  // below the flag question (182)
inline constexpr uint32_t kLogSaved = 343;         // fmt: %s file saved
inline constexpr uint32_t kNoDevicesHint = 344;    // the empty device list
inline constexpr uint32_t kAskClearLog = 345;      // fmt: %s device name
inline constexpr uint32_t kCaptionClearLog = 346;
inline constexpr uint32_t kCaptionWarning = 123;
inline constexpr uint32_t kCaptionFirstLogin = 124;
inline constexpr uint32_t kPropertiesTitle = 129;
inline constexpr uint32_t kCaptionDeleteDevice = 130;
inline constexpr uint32_t kAskDeleteDevice = 131;  // fmt: %s name, %s name
inline constexpr uint32_t kLogPlaceholder = 132;
inline constexpr uint32_t kLogCommandNotSent = 133;    // log E, add-error: %s command
inline constexpr uint32_t kLogCommandAccepted = 134;   // log I: %s command, %u seconds
inline constexpr uint32_t kLogCommandFlagSet = 341;    // log I: %s command sent with its flag set
inline constexpr uint32_t kLogCommandFlagClear = 342;  // log I: %s command sent with its flag clear
inline constexpr uint32_t kLogCommandDone = 135;       // log I: %s command
inline constexpr uint32_t kLogCommandFailed = 136;     // log E: %s command, %d result
inline constexpr uint32_t kLogDeviceMessage = 139;     // log M: %u number
inline constexpr uint32_t kLogStateChanged = 143;      // log I: %s state name
inline constexpr uint32_t kParamColumnName = 167;
inline constexpr uint32_t kParamColumnValue = 168;
inline constexpr uint32_t kModelName1 = 169;
inline constexpr uint32_t kModelName2 = 170;
inline constexpr uint32_t kModelName3 = 171;
inline constexpr uint32_t kAskExit = 172;
inline constexpr uint32_t kSaveFilterLog = 177;
inline constexpr uint32_t kSaveFilterText = 178;
inline constexpr uint32_t kSaveDialogTitle = 179;
inline constexpr uint32_t kAskRestart = 180;   // fmt: %s device name
inline constexpr uint32_t kAskShutdown = 181;  // fmt: %s device name
inline constexpr uint32_t kAskRestartFlag = 182;
inline constexpr uint32_t kLogConfigurationChanged = 218;  // log I
inline constexpr uint32_t kLogExtendedError = 220;         // log E: %u code, %s response
inline constexpr uint32_t kTipAddDevice = 221;
inline constexpr uint32_t kTipDeleteDevice = 223;
inline constexpr uint32_t kTipRebootUpdate = 225;
inline constexpr uint32_t kTipRebootNormal = 227;
inline constexpr uint32_t kLogDuplicateDevice = 229;     // log W: %s other device
inline constexpr uint32_t kLogModeReported = 234;        // log I: %s mode name
inline constexpr uint32_t kLogParametersReceived = 235;  // log D
inline constexpr uint32_t kLogReportedAddress = 237;     // log D: %s address
inline constexpr uint32_t kLogResponseAddress = 238;     // log D: %s address
inline constexpr uint32_t kLogParameterChanged = 239;    // log D: %s label, %s value
inline constexpr uint32_t kLanguageMenu = 246;           // fallback "Language"
inline constexpr uint32_t kKeyFileDialogTitle = 263;
inline constexpr uint32_t kKeyFileFilter = 264;
inline constexpr uint32_t kKeyFileRefused = 265;
inline constexpr uint32_t kLabelName = 266;
inline constexpr uint32_t kLabelAddress = 267;
inline constexpr uint32_t kLabelPort = 268;
inline constexpr uint32_t kLabelMac = 270;
inline constexpr uint32_t kLabelState = 271;
inline constexpr uint32_t kLabelFactoryNumber = 272;
inline constexpr uint32_t kLabelModel = 273;
inline constexpr uint32_t kTipShutdown = 274;
inline constexpr uint32_t kLabelLastAddress = 275;
inline constexpr uint32_t kLabelResponseAddress = 276;
inline constexpr uint32_t kLabelMode = 277;
inline constexpr uint32_t kModeRecovery = 278;  // mode 1
inline constexpr uint32_t kModeUpdate = 279;    // mode 3
inline constexpr uint32_t kModeNormal = 280;    // mode 4
inline constexpr uint32_t kModeOther = 281;
inline constexpr uint32_t kLabelBootLoaderVersion = 282;     // tag 2
inline constexpr uint32_t kLabelFirmwareVersion = 283;       // tag 3
inline constexpr uint32_t kLabelApplicationVersion = 284;    // tag 4
inline constexpr uint32_t kLabelConfigurationVersion = 285;  // tag 5
inline constexpr uint32_t kLabelHardwareRevision = 286;      // tag 6
inline constexpr uint32_t kLabelProtocolVersion = 287;       // the reply's kind byte
// The four versions' labels in tag order (tags 2..5).
inline constexpr uint32_t kVersionLabels[4] = {kLabelBootLoaderVersion, kLabelFirmwareVersion,
                                               kLabelApplicationVersion, kLabelConfigurationVersion};
inline constexpr uint32_t kLoginRefused = 288;
inline constexpr uint32_t kPasswordMismatch = 290;
inline constexpr uint32_t kFirstLogin = 291;
inline constexpr uint32_t kChecksumDamaged = 292;
inline constexpr uint32_t kSetPasswordTitle = 293;
inline constexpr uint32_t kLabelReportedAddress = 294;  // tag 7
inline constexpr uint32_t kStateOther = 295;
inline constexpr uint32_t kStateNotRegistered = 296;  // 0
inline constexpr uint32_t kStateConnecting = 297;     // 2
inline constexpr uint32_t kStateOnline = 298;         // 4
inline constexpr uint32_t kStateNotAnswering = 299;   // 3
inline constexpr uint32_t kStateRestarting = 300;     // 5
inline constexpr uint32_t kStateShuttingDown = 301;   // 6
inline constexpr uint32_t kStateIdle = 302;           // 1
inline constexpr uint32_t kNotSet = 303;
inline constexpr uint32_t kUnknownAddress = 304;
inline constexpr uint32_t kDeviceListFull = 305;
inline constexpr uint32_t kAddressHint = 306;
inline constexpr uint32_t kConfigurationNotWritten = 307;  // fmt: %s file, %s reason
inline constexpr uint32_t kConfigurationBackup = 308;      // fmt: %s file, %s backup
inline constexpr uint32_t kConfigurationUnreadable = 309;  // fmt: %s file, %s reason
inline constexpr uint32_t kWorkDirectoryInUse = 310;       // fmt: %s directory
inline constexpr uint32_t kLogNotSaved = 311;              // fmt: %s file, %s reason
inline constexpr uint32_t kPasswordNotChanged = 312;       // fmt: %s file, %s reason
inline constexpr uint32_t kLogAutologFailed = 313;         // log E: %s file, %s reason
inline constexpr uint32_t kAutologNotWritten = 314;        // fmt: %s file, %s reason
// The device list from the command line.
inline constexpr uint32_t kDeviceNameRefused = 320;
inline constexpr uint32_t kDeviceNameTaken = 321;       // fmt: %s name
inline constexpr uint32_t kModelRefused = 322;          // fmt: %s given, %s models offered
inline constexpr uint32_t kFactoryNumberRefused = 323;  // fmt: %s given
inline constexpr uint32_t kAddressNotUnicast = 324;     // fmt: %s given
inline constexpr uint32_t kPortRefused = 325;           // fmt: %s given
inline constexpr uint32_t kPortNotKept = 326;           // fmt: %u the port kept
inline constexpr uint32_t kTimeoutRefused = 327;        // fmt: %u largest, %s given
inline constexpr uint32_t kEnabledRefused = 328;        // fmt: %s given
inline constexpr uint32_t kDeviceKeyRefused = 329;      // fmt: %u longest
inline constexpr uint32_t kNoSuchDevice = 330;          // fmt: %s name or id, %s file
inline constexpr uint32_t kDuplicateRefused = 331;      // fmt: %s other device
inline constexpr uint32_t kDeviceKeyPrompt = 332;
inline constexpr uint32_t kDeviceListNotSaved = 333;  // fmt: %s file, %s reason
// Beside the locator that uses the working directory.
inline constexpr uint32_t kChangedBesideWatcher = 334;  // fmt: %s file, %u process, %u process
inline constexpr uint32_t kListHeldByWindow = 335;      // fmt: %u process, %s directory
inline constexpr uint32_t kListHeldByUnknown = 336;     // fmt: %s directory
inline constexpr uint32_t kListedBesideLocator = 337;   // fmt: %s file, %u process
inline constexpr uint32_t kConfigurationBusy = 338;     // fmt: %s file, %u seconds, %s lock file
inline constexpr uint32_t kWatcherToldToReread = 339;   // fmt: %u process

// State name of device state 0..6 (any other value: kStateOther).
constexpr uint32_t stateName(int state)
{
    constexpr uint32_t names[] = {kStateNotRegistered, kStateIdle,   kStateConnecting,
                                  kStateNotAnswering,  kStateOnline, kStateRestarting,
                                  kStateShuttingDown};
    return state >= 0 && state <= 6 ? names[state] : kStateOther;
}

// Mode name of a reported device mode.
constexpr uint32_t modeName(unsigned mode)
{
    switch (mode) {
    case 1:
        return kModeRecovery;
    case 3:
        return kModeUpdate;
    case 4:
        return kModeNormal;
    default:
        return kModeOther;
    }
}

}  // namespace resources::ids

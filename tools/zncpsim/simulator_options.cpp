#include "tools/zncpsim/simulator_options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zncp_lib/device_identity.h"

namespace zncpsim {

namespace {

constexpr unsigned kMaxPercent = 100;
constexpr uint32_t kFastReconnectDelayMs = 100;
constexpr uint32_t kFastDeadlineMs = 3000;
constexpr uint32_t kFastRestartMs = 300;

enum Option {
    kListen = 256, kDevice, kId, kMode, kFlag, kKind, kTag, kTagStatus, kOmit, kControlStatus,
    kReconnectDelay, kDeadline, kRestartTime, kFastRestart, kComeBack, kSeed, kLoss, kDuplicate,
    kDelay, kSilent, kQuiet, kHelp,
};

const option kLongOptions[] = {
    {"listen", required_argument, nullptr, kListen},
    {"device", required_argument, nullptr, kDevice},
    {"id", required_argument, nullptr, kId},
    {"mode", required_argument, nullptr, kMode},
    {"flag", required_argument, nullptr, kFlag},
    {"kind", required_argument, nullptr, kKind},
    {"tag", required_argument, nullptr, kTag},
    {"tag-status", required_argument, nullptr, kTagStatus},
    {"omit", required_argument, nullptr, kOmit},
    {"control-status", required_argument, nullptr, kControlStatus},
    {"reconnect-delay", required_argument, nullptr, kReconnectDelay},
    {"deadline", required_argument, nullptr, kDeadline},
    {"restart-time", required_argument, nullptr, kRestartTime},
    {"fast-restart", no_argument, nullptr, kFastRestart},
    {"come-back", required_argument, nullptr, kComeBack},
    {"seed", required_argument, nullptr, kSeed},
    {"loss", required_argument, nullptr, kLoss},
    {"duplicate", required_argument, nullptr, kDuplicate},
    {"delay", required_argument, nullptr, kDelay},
    {"silent", no_argument, nullptr, kSilent},
    {"quiet", no_argument, nullptr, kQuiet},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// Whole-string unsigned number, decimal or 0x hexadecimal.
bool parseNumber(const char *text, uint32_t limit, uint32_t &value, int base = 0)
{
    if (!text || !*text || *text == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(text, &end, base);
    if (errno != 0 || *end != '\0' || number > limit)
        return false;
    value = uint32_t(number);
    return true;
}

bool parseIpv4(const char *text, uint32_t &address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

bool parseListen(const std::string &text, SimulatorOptions &options)
{
    const size_t colon = text.find(':');
    uint32_t port = options.listenPort;
    if (colon != std::string::npos && !parseNumber(text.c_str() + colon + 1, 0xFFFF, port, 10))
        return false;
    options.listenPort = uint16_t(port);
    return parseIpv4(text.substr(0, colon).c_str(), options.listenAddress);
}

bool parseDevice(const std::string &text, uint32_t &deviceId)
{
    const size_t colon = text.find(':');
    uint32_t model = 0;
    uint32_t factory = 0;
    if (colon == std::string::npos || !parseNumber(text.substr(0, colon).c_str(), 0xFFFF, model) ||
        !parseNumber(text.c_str() + colon + 1, zncp::kFactoryNumberMask, factory, 10))
        return false;
    deviceId = zncp::deviceIdentifier(model, factory);
    return true;
}

// "N=VALUE" with N a poll tag 1..7.
bool splitTagAssignment(const char *text, unsigned &tag, const char *&value)
{
    const char *equals = std::strchr(text, '=');
    if (!equals)
        return false;
    uint32_t number = 0;
    if (!parseNumber(std::string(text, equals).c_str(), kPollTagCount, number, 10) || number == 0)
        return false;
    tag = number;
    value = equals + 1;
    return true;
}

// Versions as the locator shows them ("%01X.%01X.%02X.%04X") or one 0x number.
bool parseVersion(const char *text, uint32_t &value)
{
    if (std::strncmp(text, "0x", 2) == 0 || std::strncmp(text, "0X", 2) == 0)
        return parseNumber(text, 0xFFFFFFFF, value, 16);
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text, "%x.%x.%x.%x%c", &a, &b, &c, &d, &tail) != 4 || a > 0xF || b > 0xF || c > 0xFF ||
        d > 0xFFFF)
        return false;
    value = (a << 28) | (b << 24) | (c << 16) | d;
    return true;
}

bool parseTagValue(unsigned tag, const char *text, DeviceProfile &profile)
{
    uint32_t value = 0;
    switch (tag) {
    case 1:
        if (!parseNumber(text, 0xFF, value))
            return false;
        profile.initial.mode = uint8_t(value);
        return true;
    case 6:
    case 7:
        // Four bytes in wire order, written as a dotted quad.
        if (!parseIpv4(text, value))
            return false;
        break;
    default:
        if (!parseVersion(text, value))
            return false;
    }
    profile.values[tag] = value;
    return true;
}

bool parseComeBack(const char *text, DeviceProfile &profile)
{
    RunningMode mode;
    uint32_t value = 0;
    const char *colon = std::strchr(text, ':');
    if (!parseNumber(std::string(text, colon ? colon : text + std::strlen(text)).c_str(), 7, value))
        return false;
    mode.mode = uint8_t(value);
    if (colon && !parseNumber(colon + 1, 1, value))
        return false;
    mode.flag = colon ? uint8_t(value) : 0;
    profile.comeBackAs = mode;
    return true;
}

bool applyOption(int option, const char *arg, SimulatorOptions &options)
{
    DeviceProfile &profile = options.profile;
    FaultInjection &faults = options.faults;
    uint32_t value = 0;
    unsigned tag = 0;
    const char *tagValue = nullptr;
    switch (option) {
    case kListen: return parseListen(arg, options);
    case kDevice:
        if (!parseDevice(arg, value))
            return false;
        options.deviceIds.push_back(value);
        return true;
    case kId:
        if (!parseNumber(arg, 0xFFFFFFFF, value, 16))
            return false;
        options.deviceIds.push_back(value);
        return true;
    case kMode: return parseTagValue(1, arg, profile);
    case kFlag:
        if (!parseNumber(arg, 1, value))
            return false;
        profile.initial.flag = uint8_t(value);
        return true;
    case kKind:
        if (!parseNumber(arg, 0xFF, value))
            return false;
        profile.kind = uint8_t(value);
        return true;
    case kTag: return splitTagAssignment(arg, tag, tagValue) && parseTagValue(tag, tagValue, profile);
    case kTagStatus:
        if (!splitTagAssignment(arg, tag, tagValue) || !parseNumber(tagValue, 0xFF, value))
            return false;
        profile.status[tag] = uint8_t(value);
        return true;
    case kOmit:
        if (!parseNumber(arg, kPollTagCount, value) || value == 0)
            return false;
        profile.omitted[value] = true;
        return true;
    case kControlStatus:
        if (!parseNumber(arg, 0xFF, value))
            return false;
        profile.controlStatus = uint8_t(value);
        return true;
    case kReconnectDelay: return parseNumber(arg, 0xFFFFFFFF, profile.reconnectDelayMs);
    case kDeadline: return parseNumber(arg, 0xFFFFFFFF, profile.deadlineMs);
    case kRestartTime: return parseNumber(arg, 0xFFFFFFFF, profile.restartMs);
    case kFastRestart:
        profile.reconnectDelayMs = kFastReconnectDelayMs;
        profile.deadlineMs = kFastDeadlineMs;
        profile.restartMs = kFastRestartMs;
        return true;
    case kComeBack: return parseComeBack(arg, profile);
    case kSeed: return parseNumber(arg, 0xFFFFFFFF, faults.seed);
    case kLoss: return parseNumber(arg, kMaxPercent, faults.lossPercent);
    case kDuplicate: return parseNumber(arg, kMaxPercent, faults.duplicatePercent);
    case kDelay: return parseNumber(arg, 0xFFFFFFFF, faults.delayMs);
    case kSilent: faults.silent = true; return true;
    case kQuiet: options.quiet = true; return true;
    default: return false;
    }
}

}  // namespace

const char *usageText()
{
    return "usage: zncpsim [options]\n"
           "Emulates ZNCP devices on UDP; answers requests by device identifier.\n"
           "  --listen ADDR[:PORT]     bind address (default 0.0.0.0:22333; port 0 = any free port)\n"
           "  --device MODEL:FACTORY   emulate the device with this model code and factory number\n"
           "  --id HEX                 emulate the device with this identifier (both repeatable;\n"
           "                           default: the demo model 0x5101, factory 101)\n"
           "  --mode N  --flag 0|1     running mode (tag 1) and flag (default 4, 0)\n"
           "  --kind BYTE              kind byte of every reply (default 0x21)\n"
           "  --tag N=VALUE            poll tag value: 2..5 A.B.CC.DDDD or 0xHEX, 6 and 7 a.b.c.d\n"
           "  --tag-status N=S         status byte of poll tag N (5 marks the reply invalid)\n"
           "  --omit N                 leave poll tag N out of replies\n"
           "  --control-status S       refuse control commands with status S\n"
           "  --reconnect-delay MS     announced wait before probing (default 2000)\n"
           "  --deadline MS            announced deadline (default 30000)\n"
           "  --restart-time MS        silence while restarting (default 3000)\n"
           "  --fast-restart           100 ms delay, 3000 ms deadline, 300 ms restart\n"
           "  --come-back MODE[:FLAG]  mode and flag after a restart instead of the requested ones\n"
           "  --seed N --loss PCT --duplicate PCT --delay MS --silent   fault injection\n"
           "  --quiet                  log nothing but the first line\n"
           "SIGUSR1 toggles --silent. SIGINT/SIGTERM stop.\n";
}

bool parseOptions(int argc, char **argv, SimulatorOptions &options, std::string &error)
{
    optind = 1;
    opterr = 0;
    int option;
    while ((option = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1) {
        if (option == kHelp) {
            error.clear();
            return false;
        }
        if (option == '?' || !applyOption(option, optarg, options)) {
            error = std::string("bad option ") + argv[optind - 1] + (optarg ? std::string(" ") + optarg : "");
            return false;
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument ") + argv[optind];
        return false;
    }
    if (options.deviceIds.empty())
        options.deviceIds.push_back(zncp::deviceIdentifier(0x5101, 101));
    return true;
}

}  // namespace zncpsim

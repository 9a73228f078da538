/*
 * Turns the command line into SimulatorOptions. getopt_long, given long options only, yields one
 * Option code per option. applyOption offers that code to the run, poll, control and fault
 * families in turn, and the first family that knows it parses the argument with the whole-string
 * parsers above. Every device-behaviour option writes into the single options.profile, so an
 * option given later overwrites an earlier one. Once all arguments are read, parseOptions adds the
 * default device when none was named and refuses churn away from loopback; parseTagValue has
 * external linkage, unlike the helpers.
 */
#include "tools/zncpsim/simulator_options.h"

#include <arpa/inet.h>
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "zncp_lib/device_identity.h"

namespace zncpsim {

namespace {

constexpr unsigned kMaxPercent = 100;
constexpr uint32_t kFastReconnectDelayMs = 100;
constexpr uint32_t kFastDeadlineMs = 3000;
constexpr uint32_t kFastRestartMs = 300;
// Upper bound for --return-mode, the largest value the three mode bits of a command can carry.
constexpr uint32_t kMaxMode = 7;
constexpr uint32_t kLoopbackNet = 127;
// Only the tags 2..5, given in the version format, may drift.
constexpr uint32_t kFirstVersionTag = 2;
constexpr uint32_t kLastVersionTag = 5;

// Codes start at 256 so none can equal a character or the '?' that getopt_long returns for an
// unknown option.
enum Option {
    kListen = 256,
    kDevice,
    kId,
    kMode,
    kFlag,
    kKind,
    kTag,
    kTagStatus,
    kOmit,
    kAck,
    kAckStatus,
    kNoAck,
    kRestartMs,
    kNeverReturn,
    kFastRestart,
    kReturnMode,
    kReturnFlag,
    kSeed,
    kLoss,
    kDuplicate,
    kDelay,
    kChurn,
    kDrift,
    kSilent,
    kStdin,
    kQuiet,
    kHelp,
    kVersion,
};

// Each entry has a null flag pointer, so getopt_long returns the code itself; the all-null entry
// ends the table.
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
    {"ack", required_argument, nullptr, kAck},
    {"ack-status", required_argument, nullptr, kAckStatus},
    {"no-ack", no_argument, nullptr, kNoAck},
    {"restart-ms", required_argument, nullptr, kRestartMs},
    {"never-return", no_argument, nullptr, kNeverReturn},
    {"fast-restart", no_argument, nullptr, kFastRestart},
    {"return-mode", required_argument, nullptr, kReturnMode},
    {"return-flag", required_argument, nullptr, kReturnFlag},
    {"seed", required_argument, nullptr, kSeed},
    {"loss", required_argument, nullptr, kLoss},
    {"duplicate", required_argument, nullptr, kDuplicate},
    {"delay", required_argument, nullptr, kDelay},
    {"churn", required_argument, nullptr, kChurn},
    {"drift", required_argument, nullptr, kDrift},
    {"silent", no_argument, nullptr, kSilent},
    {"stdin", no_argument, nullptr, kStdin},
    {"quiet", no_argument, nullptr, kQuiet},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Whole-string unsigned number, decimal or 0x hexadecimal.
bool parseNumber(const char *text, uint32_t limit, uint32_t &value, int base = 0)
{
    // A leading '-' is refused because strtoull would accept it and negate the result. Base 0
    // follows strtoull, so "0x10" is 16, "010" is 8 and "10" is 10, and leading spaces or '+'
    // still pass. The limit is checked on the 64-bit result before narrowing, so "70000" fails
    // against 0xFFFF instead of wrapping.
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
    // Stored as inet_pton gives it, in network byte order.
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
    // For example, "0x5101:101" gives model 0x5101 and factory 101; the model may be in any base
    // up to 0xFFFF, while the factory must be decimal and within kFactoryNumberMask.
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
    // The tag number must be decimal and 1..7; value points into text just past the '='.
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

bool isHexNumber(const char *text)
{
    // Only the prefix is checked here; the digits are left to the parser it selects.
    return std::strncmp(text, "0x", 2) == 0 || std::strncmp(text, "0X", 2) == 0;
}

// Versions as the locator shows them ("%01X.%01X.%02X.%04X").
bool parseVersion(const char *text, uint32_t &value)
{
    unsigned a, b, c, d;
    char tail;
    // The trailing %c converts only when text follows the fourth number, which makes the count 5
    // and refuses it. So "1.2.03.0045" gives (1<<28)|(2<<24)|(3<<16)|0x45 = 0x12030045, and
    // "1.2.03.0045x" fails.
    if (std::sscanf(text, "%x.%x.%x.%x%c", &a, &b, &c, &d, &tail) != 4 || a > 0xF || b > 0xF || c > 0xFF ||
        d > 0xFFFF)
        return false;
    value = (a << 28) | (b << 24) | (c << 16) | d;
    return true;
}

// "A" or "A:B".
bool parsePair(const char *text, uint32_t &first, uint32_t &second, bool &hasSecond)
{
    const char *colon = std::strchr(text, ':');
    hasSecond = colon != nullptr;
    // The first number ends at the colon or at the end of the text; "5" sets only first, "5:7"
    // sets both, and "5:" fails because the empty second part is no number.
    return parseNumber(std::string(text, colon ? colon : text + std::strlen(text)).c_str(), 0xFFFFFFFF,
                       first) &&
           (!colon || parseNumber(colon + 1, 0xFFFFFFFF, second));
}

// "SECONDS:MS[,SECONDS:MS]...", each phase at least a second long, MS at least 2.
bool parseChurn(const char *text, std::vector<ChurnPhase> &phases)
{
    // Cleared first, so a repeated --churn replaces the earlier phases.
    phases.clear();
    const std::string list = text;
    for (size_t at = 0; at <= list.size();) {
        // std::min turns a missing comma into the end of the list, so the last segment is parsed
        // and at then moves past size, ending the loop. An empty list or a trailing comma leaves
        // an empty segment, which fails; "10:500,5:2000" gives two phases.
        const size_t comma = std::min(list.find(',', at), list.size());
        ChurnPhase phase;
        bool hasSecond = false;
        if (!parsePair(list.substr(at, comma - at).c_str(), phase.seconds, phase.everyMs, hasSecond) ||
            !hasSecond || phase.seconds == 0 || phase.everyMs < 2)
            return false;
        phases.push_back(phase);
        at = comma + 1;
    }
    return true;
}

}  // namespace

bool parseTagValue(unsigned tag, const char *text, DeviceProfile &profile)
{
    uint32_t value = 0;
    // Tag 1 sets the initial running mode instead of a value; any number up to 0xFF is taken, not
    // only up to kMaxMode.
    if (tag == 1) {
        if (!parseNumber(text, 0xFF, value))
            return false;
        profile.initial.mode = uint8_t(value);
        return true;
    }
    if (tag < 1 || tag > kPollTagCount)
        return false;
    // A 0x prefix selects case 0 for every tag; otherwise the tag number chooses the text form.
    switch (isHexNumber(text) ? 0 : tag) {
    case 0:
        // Base 16 lets strtoull consume the 0x prefix itself.
        if (!parseNumber(text, 0xFFFFFFFF, value, 16))
            return false;
        break;
    case 6:
    case 7:
        // Four bytes in wire order, written as a dotted quad.
        if (!parseIpv4(text, value))
            return false;
        break;
    // Tags 2..5 use the version form.
    default:
        if (!parseVersion(text, value))
            return false;
    }
    profile.values[tag] = value;
    return true;
}

namespace {

// Each family's options below answer nullopt for an option of another family.

// Where the simulator listens, which devices it is and how it is driven.
std::optional<bool> applyRunOption(int option, const char *arg, SimulatorOptions &options)
{
    uint32_t value = 0;
    switch (option) {
    case kListen:
        // parseListen both parses and stores the address and port.
        return parseListen(arg, options);
    case kDevice:
        // --device and --id append, so both can repeat and a duplicate identifier is kept twice.
        if (!parseDevice(arg, value))
            return false;
        options.deviceIds.push_back(value);
        return true;
    case kId:
        // Base 16, so "5101" reads as 0x5101 without a prefix.
        if (!parseNumber(arg, 0xFFFFFFFF, value, 16))
            return false;
        options.deviceIds.push_back(value);
        return true;
    case kStdin:
        options.stdinControl = true;
        return true;
    case kQuiet:
        options.quiet = true;
        return true;
    default:
        return std::nullopt;
    }
}

// What a device answers to a poll.
std::optional<bool> applyPollOption(int option, const char *arg, DeviceProfile &profile)
{
    uint32_t value = 0;
    unsigned tag = 0;
    const char *tagValue = nullptr;
    switch (option) {
    case kMode:
        // --mode goes through parseTagValue as tag 1.
        return parseTagValue(1, arg, profile);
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
    case kTag:
        return splitTagAssignment(arg, tag, tagValue) && parseTagValue(tag, tagValue, profile);
    case kTagStatus:
        // A status of 0 returns the tag to its value, because addPollTag treats 0 as no status.
        if (!splitTagAssignment(arg, tag, tagValue) || !parseNumber(tagValue, 0xFF, value))
            return false;
        profile.status[tag] = uint8_t(value);
        return true;
    case kOmit:
        // Any base, 1..7.
        if (!parseNumber(arg, kPollTagCount, value) || value == 0)
            return false;
        profile.omitted[value] = true;
        return true;
    case kDrift:
        if (!parseNumber(arg, kLastVersionTag, value) || value < kFirstVersionTag)
            return false;
        profile.drifting[value] = true;
        return true;
    default:
        return std::nullopt;
    }
}

// How a device answers a control request and comes back from the restart it asks for.
std::optional<bool> applyControlOption(int option, const char *arg, DeviceProfile &profile)
{
    uint32_t value = 0;
    uint32_t second = 0;
    bool hasSecond = false;
    switch (option) {
    case kAck:
        // Both times are required, so "200" alone fails.
        if (!parsePair(arg, value, second, hasSecond) || !hasSecond)
            return false;
        profile.reconnectDelayMs = value;
        profile.deadlineMs = second;
        return true;
    case kAckStatus:
        if (!parseNumber(arg, 0xFF, value))
            return false;
        profile.controlStatus = uint8_t(value);
        return true;
    case kNoAck:
        profile.answerControl = false;
        return true;
    case kRestartMs:
        // A failing number leaves restartMs untouched, because parseNumber stores only on success.
        return parseNumber(arg, 0xFFFFFFFF, profile.restartMs);
    case kNeverReturn:
        profile.neverReturn = true;
        return true;
    case kFastRestart:
        // Sets three fields, so order matters: "--fast-restart --restart-ms 500" ends with 500,
        // and the reverse order ends with 300.
        profile.reconnectDelayMs = kFastReconnectDelayMs;
        profile.deadlineMs = kFastDeadlineMs;
        profile.restartMs = kFastRestartMs;
        return true;
    case kReturnMode:
        // Without ":K", returnModeProbes is 0 and the other mode stays for good; K counts the
        // probes answered in it.
        if (!parsePair(arg, value, second, hasSecond) || value > kMaxMode)
            return false;
        profile.returnMode = uint8_t(value);
        profile.returnModeProbes = hasSecond ? second : 0;
        return true;
    case kReturnFlag:
        if (!parseNumber(arg, 1, value))
            return false;
        profile.returnFlag = uint8_t(value);
        return true;
    default:
        return std::nullopt;
    }
}

// What the network does to the datagrams, and devices that come and go.
std::optional<bool> applyFaultOption(int option, const char *arg, SimulatorOptions &options)
{
    FaultInjection &faults = options.faults;
    switch (option) {
    case kSeed:
        return parseNumber(arg, 0xFFFFFFFF, faults.seed);
    case kLoss:
        // Percentages are limited to 0..100.
        return parseNumber(arg, kMaxPercent, faults.lossPercent);
    case kDuplicate:
        return parseNumber(arg, kMaxPercent, faults.duplicatePercent);
    case kDelay:
        return parseNumber(arg, 0xFFFFFFFF, faults.delayMs);
    case kChurn:
        // Churn phases go into options.churn, not into faults.
        return parseChurn(arg, options.churn);
    case kSilent:
        faults.silent = true;
        return true;
    default:
        return std::nullopt;
    }
}

bool applyOption(int option, const char *arg, SimulatorOptions &options)
{
    // A family returns nullopt for a code it does not know, so the chain stops at the first family
    // that knows the code; a code no family knows counts as a bad option.
    std::optional<bool> applied = applyRunOption(option, arg, options);
    if (!applied)
        applied = applyPollOption(option, arg, options.profile);
    if (!applied)
        applied = applyControlOption(option, arg, options.profile);
    if (!applied)
        applied = applyFaultOption(option, arg, options);
    return applied.value_or(false);
}

}  // namespace

const char *usageText()
{
    // The defaults named here are text only; the actual values come from the initializers of the
    // options and the profile, so both must change together.
    return "Usage: zncpsim [options]\n"
           "Emulates ZNCP devices on UDP; answers requests by device identifier.\n"
           "  --listen ADDR[:PORT]     bind address (default 0.0.0.0:22333; port 0 = any free port)\n"
           "  --device MODEL:FACTORY   emulate the device with this model code and factory number\n"
           "  --id HEX                 emulate the device with this identifier (both repeatable;\n"
           "                           default: the demo model 0x5101, factory 101)\n"
           "  --mode N  --flag 0|1     running mode (tag 1) and flag (default 4, 0)\n"
           "  --kind BYTE              kind byte of every reply (default 0x21)\n"
           "  --tag N=VALUE            poll tag N (2..7) as 0xHEX (u32 sent little-endian), or\n"
           "                           2..5 as A.B.CC.DDDD, 6 and 7 as a dotted quad\n"
           "  --tag-status N=S         poll tag N answered with status byte S only (5: invalid)\n"
           "  --omit N                 leave poll tag N out of replies\n"
           "  --drift N                poll tag N (2..5) grows by one with every reply (repeatable)\n"
           "  --ack T1:T2              reconnect delay and deadline in the acknowledgement (200:3000)\n"
           "  --ack-status S           refuse control commands with status S\n"
           "  --no-ack                 do not answer control commands (polls still answered)\n"
           "  --restart-ms MS          silence after a restart or shutdown command (default 1000)\n"
           "  --never-return           silent for good after a restart or shutdown command\n"
           "  --fast-restart           --ack 100:3000 --restart-ms 300\n"
           "  --return-mode N[:K]      back from a restart in mode N (for the first K probes only)\n"
           "  --return-flag F          back from a restart with flag F\n"
           "  --seed N --loss PCT --duplicate PCT --delay MS --silent   fault injection\n"
           "  --churn S:MS[,S:MS]...   phases of S seconds in which every device, about once\n"
           "                           in MS ms, vanishes (1.5 s up to MS, at most 4 s), restarts on\n"
           "                           its own (silent for the restart time, sessions forgotten) or\n"
           "                           moves to another 127.x.y.z address; then all are back and\n"
           "                           stay. Needs a loopback --listen; every event and the devices'\n"
           "                           final addresses are printed, --quiet or not\n"
           "  --stdin                  read commands from standard input, one a line:\n"
           "                           omit N | unomit N | set N VALUE | status N S | silent on|off\n"
           "                           (set 1 N changes the running mode)\n"
           "  --quiet                  log nothing but the first line\n"
           "  --version                print the program's version and end\n"
           "Each host has one session per device: sequence 1 opens it, later requests need its\n"
           "stamp and the next sequence (a repeat gets the same reply). Requests with a bad header,\n"
           "a trailer other than 8 or 16 zero bytes (16 on sequence 1) or outside the session are\n"
           "dropped, counted and logged.\n"
           "SIGUSR1 toggles --silent. SIGINT/SIGTERM stop.\n";
}

bool parseOptions(int argc, char **argv, SimulatorOptions &options, std::string &error)
{
    // Resetting optind lets parsing run more than once in a process; opterr 0 keeps getopt_long
    // silent so that its '?' is reported here.
    optind = 1;
    opterr = 0;
    int option;
    // With an empty short-option string, every single-letter option comes back as '?'.
    while ((option = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1) {
        // An empty error makes main print the usage on stdout and exit with 0.
        if (option == kHelp) {
            error.clear();
            return false;
        }
        if (option == kVersion) {
            // Returns before later arguments are checked, so --version wins even over bad options
            // after it.
            options.showVersion = true;
            return true;
        }
        if (option == '?' || !applyOption(option, optarg, options)) {
            error = std::string("bad option ") + argv[optind - 1] + (optarg ? std::string(" ") + optarg : "");
            return false;
        }
    }
    // Arguments that are not options are left from optind on; the first one is named in the error.
    if (optind < argc) {
        error = std::string("unexpected argument ") + argv[optind];
        return false;
    }
    // Without --device or --id, the simulator emulates model 0x5101, factory 101.
    if (options.deviceIds.empty())
        options.deviceIds.push_back(zncp::deviceIdentifier(0x5101, 101));
    // Moved devices answer from other loopback addresses, which only reach loopback peers.
    if (!options.churn.empty() && (ntohl(options.listenAddress) >> 24) != kLoopbackNet) {
        // Reached when the first octet of the listen address is not 127.
        error = "--churn needs a --listen address on 127.0.0.0/8";
        return false;
    }
    return true;
}

}  // namespace zncpsim

/*
 * Turns the command line into ConsoleOptions and checks the combinations it allows.
 * ConsoleOptions::parse walks argv from index 1 and offers each word to the takers in
 * kOptionTakers in turn; the first that does not answer kNotMine decides, and a word that no taker
 * claims ends the parse as unknown. Takers fill options directly or, for values that only make
 * sense together, collect them in PendingOptions. applyEndpointOptions and applyDeviceListOptions
 * check those and move them into options after the last word, so the order of options on the line
 * does not matter. The parsers for ports, broadcast targets, endpoints and NAME:ACTION commands
 * fail on any malformed text.
 */
#include "lanlocator/console/console_options.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// An action ending in this suffix sets the command's flag; only entries marked takesFlag accept
// it.
constexpr const char *kFlagSuffix = "+flag";
constexpr unsigned long kMaxPort = 65535;

// One accepted ACTION word, the action it maps to, and whether its +flag form is allowed.
struct ActionName {
    const char *name;
    ConsoleCommand::Action action;
    bool takesFlag;
};

constexpr ActionName kActions[] = {
    {"reboot-recovery", ConsoleCommand::kRebootRecovery, false},
    {"reboot-update", ConsoleCommand::kRebootUpdate, true},
    {"reboot-normal", ConsoleCommand::kRebootNormal, true},
    {"shutdown", ConsoleCommand::kShutdown, false},
};

// A decimal port number up to 65535.
bool parsePort(const std::string &digits, unsigned long &value)
{
    char *end = nullptr;
    errno = 0;
    // strtoul alone would accept leading spaces or a sign and wrap a negative value, so the
    // digits-only check, the check that end reached the terminator, errno and the 65535 cap are
    // all needed; an empty string fails and "0" passes.
    value = std::strtoul(digits.c_str(), &end, 10);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos && !*end &&
           !errno && value <= kMaxPort;
}

bool parseBroadcast(const std::string &text, uint32_t &address, uint16_t &port)
{
    std::string host = text;
    port = 0;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        unsigned long value = 0;
        if (!parsePort(text.substr(colon + 1), value) || value == 0)
            return false;
        port = htons(uint16_t(value));
    }
    in_addr parsed{};
    // inet_pton with AF_INET takes only dotted-quad IPv4, so host names and IPv6 text are refused.
    if (inet_pton(AF_INET, host.c_str(), &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

// The FIELD names takeDeviceFields accepts; its error text lists the same names, so both change
// together.
constexpr const char *kDeviceFields[] = {"name", "model",   "factory", "address",
                                         "port", "timeout", "enabled", "key"};

bool isDeviceField(const std::string &name)
{
    for (const char *field : kDeviceFields)
        if (name == field)
            return true;
    return false;
}

bool hasField(const DeviceListCommand &command, const char *name)
{
    for (const auto &field : command.fields)
        if (field.first == name)
            return true;
    return false;
}

// The FIELD=VALUE words that follow argv[i]; i is left on the last one taken.
bool takeDeviceFields(int argc, char **argv, int &i, DeviceListCommand &command, std::string &error)
{
    // Stops at the next word that starts with "--", which the main loop then reads as an option; i
    // always ends on the last word taken.
    while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
        const std::string word = argv[++i];
        // Only the first '=' splits, so "name=a=b" gives the field name with the value "a=b"; an
        // empty value such as "address=" is kept.
        const size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        if (equals == std::string::npos || !isDeviceField(name)) {
            error = "'" + word +
                    "' is not FIELD=VALUE with FIELD name, model, factory, address, port, timeout, enabled "
                    "or key";
            return false;
        }
        // Each field may appear once per command.
        if (hasField(command, name.c_str())) {
            error = "the field " + name + " is given twice";
            return false;
        }
        command.fields.emplace_back(name, word.substr(equals + 1));
    }
    return true;
}

// What a run that changes the device list cannot be combined with, and what it needs.
bool checkDeviceListCommand(const ConsoleOptions &options, std::string &error)
{
    const DeviceListCommand &command = *options.deviceList;
    // A device-list run ends after its change or listing, so it cannot also send commands, serve
    // pages or run for a duration.
    if (!options.commands.empty() || options.metrics || options.durationSeconds > 0) {
        error = "the device-list options cannot be combined with --command, --metrics or --duration";
        return false;
    }
    if (command.kind == DeviceListCommand::kAdd) {
        // An added device needs these three fields; the others may be left out.
        for (const char *required : {"name", "model", "factory"}) {
            if (!hasField(command, required)) {
                error = std::string("--add-device needs ") + required + "=";
                return false;
            }
        }
    }
    // A set with no fields would change nothing and is refused.
    if (command.kind == DeviceListCommand::kSet && command.fields.empty()) {
        error = "--set-device needs at least one FIELD=VALUE";
        return false;
    }
    for (const auto &[name, value] : command.fields) {
        if (name == "key" && value != "-") {
            // A key on the command line would show in the process list.
            error = "key= takes only '-': the key is read from standard input";
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<MetricsEndpoint> parseMetricsEndpoint(const std::string &text)
{
    MetricsEndpoint endpoint;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        endpoint.address = text.substr(0, colon);
        in_addr parsed{};
        if (inet_pton(AF_INET, endpoint.address.c_str(), &parsed) != 1)
            return std::nullopt;
    }
    unsigned long port = 0;
    // The port may be 0 here, while --broadcast refuses 0.
    if (!parsePort(colon == std::string::npos ? text : text.substr(colon + 1), port))
        return std::nullopt;
    endpoint.port = uint16_t(port);
    return endpoint;
}

std::optional<ConsoleCommand> parseConsoleCommand(const std::string &text)
{
    // Device names may hold colons; the action follows the last one.
    const size_t colon = text.rfind(':');
    // The name must not be empty; an empty action fails the table lookup below.
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    ConsoleCommand command;
    command.device = text.substr(0, colon);
    std::string action = text.substr(colon + 1);
    // "Core:A:reboot-update+flag" gives the device "Core:A", the action "reboot-update" and flag
    // true; the suffix is stripped only when something is left before it.
    const size_t suffixLength = std::strlen(kFlagSuffix);
    if (action.size() > suffixLength &&
        action.compare(action.size() - suffixLength, suffixLength, kFlagSuffix) == 0) {
        command.flag = true;
        action.resize(action.size() - suffixLength);
    }
    for (const ActionName &a : kActions) {
        // An action without takesFlag matches only without the suffix, so "shutdown+flag" is
        // refused.
        if (action == a.name && (a.takesFlag || !command.flag)) {
            command.action = a.action;
            return command;
        }
    }
    return std::nullopt;
}

namespace {

// The words of the command line as the parser walks them.
struct Arguments {
    int argc;
    char **argv;
    int index;  // the option being read
    // Where a taker writes its failure; parse returns as soon as one fails, so the first message
    // stands.
    std::string *error;

    std::string current() const { return argv[index]; }

    // The word after the current option; the option is left on it.
    bool value(std::string &out)
    {
        // A missing value fails with the option named; on success index moves onto the value, so
        // the main loop's increment skips past it.
        if (index + 1 >= argc) {
            *error = current() + " needs a value";
            return false;
        }
        out = argv[++index];
        return true;
    }
};

// Gathered in any order, handed to the endpoint and the device list at the end.
struct PendingOptions {
    std::vector<std::string> httpHosts;
    std::string tlsCert;
    std::string tlsKey;
    // Kept apart because --reload is valid only with a device-list change, which is known only
    // after the loop.
    bool reload = false;
};

// kNotMine passes the word to the next taker; kFailed ends the parse with the error already set.
enum class Taken { kNotMine, kTaken, kFailed };

Taken takenIf(bool ok)
{
    return ok ? Taken::kTaken : Taken::kFailed;
}

Taken takeSwitch(Arguments &args, ConsoleOptions &options, PendingOptions &pending)
{
    const std::string arg = args.current();
    if (arg == "--console")
        options.console = true;
    else if (arg == "--json")
        options.json = true;
    else if (arg == "--help" || arg == "-h")
        options.help = true;
    else if (arg == "--version")
        options.version = true;
    else if (arg == "--reload")
        pending.reload = true;
    else
        return Taken::kNotMine;
    return Taken::kTaken;
}

bool parseDuration(const std::string &text, double &seconds)
{
    char *end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    // strtod accepts fractions and exponents, so "0.5" and "1e3" pass, while "inf", "nan", zero,
    // negatives and trailing text fail.
    return !text.empty() && !*end && std::isfinite(seconds) && seconds > 0;
}

// --workdir, --broadcast, --duration and --command: how the watch runs.
Taken takeWatchOption(Arguments &args, ConsoleOptions &options, PendingOptions & /*pending*/)
{
    const std::string arg = args.current();
    std::string text;
    if (arg == "--workdir")
        return takenIf(args.value(options.workDirectory));
    if (arg != "--broadcast" && arg != "--duration" && arg != "--command")
        return Taken::kNotMine;
    // The value is read before it is checked, so each error message can quote the text given.
    if (!args.value(text))
        return Taken::kFailed;
    if (arg == "--broadcast") {
        if (!parseBroadcast(text, options.broadcastAddress, options.broadcastPort)) {
            *args.error = "--broadcast wants an IPv4 address with an optional :PORT, not '" + text + "'";
            return Taken::kFailed;
        }
    } else if (arg == "--duration") {
        if (!parseDuration(text, options.durationSeconds)) {
            *args.error = "--duration wants a positive number of seconds, not '" + text + "'";
            return Taken::kFailed;
        }
    } else {
        std::optional<ConsoleCommand> command = parseConsoleCommand(text);
        if (!command) {
            *args.error = "--command wants NAME:ACTION with ACTION reboot-recovery, reboot-update[+flag], "
                          "reboot-normal[+flag] or shutdown, not '" +
                          text + "'";
            return Taken::kFailed;
        }
        // --command may repeat; each one adds a command in the order given.
        options.commands.push_back(*command);
    }
    return Taken::kTaken;
}

// --http (or --metrics) and what the endpoint takes besides.
Taken takeEndpointOption(Arguments &args, ConsoleOptions &options, PendingOptions &pending)
{
    const std::string arg = args.current();
    if (arg == "--tls-cert")
        return takenIf(args.value(pending.tlsCert));
    if (arg == "--tls-key")
        return takenIf(args.value(pending.tlsKey));
    // --password-file is read here too, though it is not an endpoint option.
    if (arg == "--password-file")
        return takenIf(args.value(options.passwordFile));
    if (arg != "--http" && arg != "--metrics" && arg != "--http-host")
        return Taken::kNotMine;
    std::string text;
    if (!args.value(text))
        return Taken::kFailed;
    // --http-host may repeat and may come before --http; the names wait in pending until
    // applyEndpointOptions.
    if (arg == "--http-host") {
        pending.httpHosts.push_back(text);
        return Taken::kTaken;
    }
    std::optional<MetricsEndpoint> endpoint = parseMetricsEndpoint(text);
    if (!endpoint) {
        *args.error = arg + " wants [ADDR:]PORT with an IPv4 address, not '" + text + "'";
        return Taken::kFailed;
    }
    // A later --http or --metrics replaces an earlier one.
    options.metrics = std::move(endpoint);
    return Taken::kTaken;
}

// --list-devices, --list-device-names, --add-device, --set-device and --remove-device.
Taken takeDeviceListOption(Arguments &args, ConsoleOptions &options, PendingOptions & /*pending*/)
{
    const std::string arg = args.current();
    DeviceListCommand command;
    if (arg == "--list-devices")
        command.kind = DeviceListCommand::kList;
    else if (arg == "--list-device-names")
        command.kind = DeviceListCommand::kListNames;
    else if (arg == "--add-device")
        command.kind = DeviceListCommand::kAdd;
    else if (arg == "--set-device")
        command.kind = DeviceListCommand::kSet;
    else if (arg == "--remove-device")
        command.kind = DeviceListCommand::kRemove;
    else
        return Taken::kNotMine;
    // A second device-list option of any kind is refused.
    if (options.deviceList) {
        *args.error = "one device-list option at a time";
        return Taken::kFailed;
    }
    // --list-devices and --list-device-names take no more words; --add-device takes only fields,
    // --remove-device only a device, and --set-device a device then fields.
    const bool changes =
        command.kind != DeviceListCommand::kList && command.kind != DeviceListCommand::kListNames;
    if (changes && command.kind != DeviceListCommand::kAdd && !args.value(command.device))
        return Taken::kFailed;
    // takeDeviceFields moves args.index itself, onto the last FIELD=VALUE word it takes.
    if (changes && command.kind != DeviceListCommand::kRemove &&
        !takeDeviceFields(args.argc, args.argv, args.index, command, *args.error))
        return Taken::kFailed;
    options.deviceList = command;
    return Taken::kTaken;
}

using OptionTaker = Taken (*)(Arguments &, ConsoleOptions &, PendingOptions &);
// Each word is tried in this order; the takers claim disjoint option names, so the order does not
// change which one claims a word.
constexpr OptionTaker kOptionTakers[] = {takeSwitch, takeWatchOption, takeEndpointOption,
                                         takeDeviceListOption};

// The endpoint's host names and certificate, once every option is read.
bool applyEndpointOptions(ConsoleOptions &options, PendingOptions &pending, std::string &error)
{
    // Giving exactly one of the two is an error, with or without --http.
    if (pending.tlsCert.empty() != pending.tlsKey.empty()) {
        error = "--tls-cert and --tls-key go together";
        return false;
    }
    if (options.metrics) {
        for (std::string &name : pending.httpHosts)
            options.metrics->hostNames.push_back(std::move(name));
        if (!pending.tlsCert.empty()) {
            options.metrics->tlsCertFile = pending.tlsCert;
            options.metrics->tlsKeyFile = pending.tlsKey;
        }
    } else if (!pending.httpHosts.empty() || !pending.tlsCert.empty()) {
        error = "--http-host, --tls-cert and --tls-key need --http";
        return false;
    }
    return true;
}

bool applyDeviceListOptions(ConsoleOptions &options, bool reload, std::string &error)
{
    // --reload with no device-list option, or with one that only lists, is refused.
    if (reload && (!options.deviceList || options.deviceList->kind == DeviceListCommand::kList ||
                   options.deviceList->kind == DeviceListCommand::kListNames)) {
        error = "--reload goes with --add-device, --set-device or --remove-device";
        return false;
    }
    if (options.deviceList) {
        // Any device-list option makes the run a console run, and the list command learns whether
        // it should ask a watcher to reload.
        options.console = true;
        options.deviceList->reload = reload;
        return checkDeviceListCommand(options, error);
    }
    return true;
}

}  // namespace

std::optional<ConsoleOptions> ConsoleOptions::parse(int argc, char **argv, std::string &error)
{
    ConsoleOptions options;
    PendingOptions pending;
    // Index 1 skips the program name.
    Arguments args{argc, argv, 1, &error};
    // Each taker leaves args.index on the last word it used, so this increment moves on to the
    // next option.
    for (; args.index < argc; ++args.index) {
        Taken taken = Taken::kNotMine;
        for (OptionTaker take : kOptionTakers) {
            taken = take(args, options, pending);
            if (taken != Taken::kNotMine)
                break;
        }
        if (taken == Taken::kFailed)
            return std::nullopt;
        if (taken == Taken::kNotMine) {
            error = "unknown option '" + args.current() + "'";
            return std::nullopt;
        }
    }
    // These checks run only once every word is read, so --http-host before --http or --reload
    // before --add-device is accepted.
    if (!applyEndpointOptions(options, pending, error) ||
        !applyDeviceListOptions(options, pending.reload, error))
        return std::nullopt;
    return options;
}

const char *ConsoleOptions::usage()
{
    return "Usage: lanlocator [--console] [OPTION]...\n"
           "  or:  lanlocator --console [--workdir DIR] --list-devices [--json]\n"
           "  or:  lanlocator --console [--workdir DIR] --add-device name=NAME model=MODEL factory=N "
           "[FIELD=VALUE]... [--reload]\n"
           "  or:  lanlocator --console [--workdir DIR] --set-device NAME-OR-ID FIELD=VALUE... [--reload]\n"
           "  or:  lanlocator --console [--workdir DIR] --remove-device NAME-OR-ID [--reload]\n"
           "Finds, watches and commands Quelt QV devices on the LAN; opens its window\n"
           "unless --console is given.\n"
           "  --console     watch and command the devices in this terminal\n"
           "  --workdir     directory of lanlocator.conf and the autolog files (default:\n"
           "                the program's directory; installed, or where it cannot write,\n"
           "                $XDG_CONFIG_HOME/quelt-qv and $XDG_STATE_HOME/quelt-qv/logs); a\n"
           "                relative DIR counts from where the program starts. One locator\n"
           "                at a time per directory\n"
           "  --broadcast   where datagrams for devices without a confirmed address go\n"
           "                (default 255.255.255.255; a PORT replaces the device port)\n"
           "  --json        one JSON object per line instead of text\n"
           "  --duration    end after this many seconds (without it, a run with commands\n"
           "                ends when the last command has ended)\n"
           "  --command     NAME:ACTION, sent once the device is online; ACTION is\n"
           "                reboot-recovery, reboot-update[+flag], reboot-normal[+flag] or shutdown\n"
           "  --http        [ADDR:]PORT: serve the fleet's pages, /metrics (Prometheus) and\n"
           "                /devices (JSON) over HTTP; only a PORT listens on 127.0.0.1.\n"
           "                --metrics is the same option\n"
           "  --http-host   NAME: a host name the pages are also reached by (repeatable);\n"
           "                requests naming any other host are refused\n"
           "  --tls-cert    PEM certificate FILE: serve HTTPS (with --tls-key)\n"
           "  --tls-key     PEM private key FILE of --tls-cert\n"
           "  --password-file\n"
           "                log in with the first line of FILE\n"
           "  --list-devices\n"
           "                print the device list (with --json one object a line, whose keys\n"
           "                are the fields below) and end\n"
           "  --list-device-names\n"
           "                print the device names, one a line, without a login\n"
           "  --add-device  add a device with FIELD=VALUE words and end\n"
           "  --set-device  change the fields of the device named NAME-OR-ID (or with that\n"
           "                identifier in hex, as --list-devices shows it) and end\n"
           "  --remove-device\n"
           "                remove the device NAME-OR-ID and end\n"
           "  --reload      after such a change beside a running watcher, tell it to reread\n"
           "                the list (SIGHUP, as systemctl reload lanlocator does)\n"
           "  --version     print the version and end\n"
           "Fields: name=NAME (1 to 63 bytes, unique), model=MODEL (QV-5100/QV-5120,\n"
           "QV-5200/QV-5240, QV-5300, or one model of them), factory=N (1 to 4294967295),\n"
           "address=A.B.C.D (empty: reached by broadcast), port=22333 (the only port the file\n"
           "keeps), timeout=S (1 to 86400 seconds), enabled=0|1, key=- (the access key, read from\n"
           "standard input, hidden on a terminal, sealed under the login). A taken name or a\n"
           "duplicate device (same model and factory number, or same address) is refused. The\n"
           "device-list options log in; a change is made under a short lock that every writer of\n"
           "lanlocator.conf takes (lanlocator.lock). Beside a running watcher (--console) the\n"
           "change is saved and the watcher's process named: it takes the change in when told\n"
           "(--reload, systemctl reload lanlocator or kill -HUP PID), and writes nothing over it\n"
           "before. Beside a locator window a change is refused, as the window writes its own\n"
           "list; --list-devices lists the saved file beside either.\n"
           "SIGHUP (systemctl reload lanlocator) makes a running watcher reread lanlocator.conf:\n"
           "devices whose fields stayed as they were keep their sessions, counters and logs.\n"

           "Login: --password-file, else the systemd credential lanlocator-password, else\n"
           "LANLOCATOR_PASSWORD, with LANLOCATOR_USER (default admin); else on a terminal.\n"
           "Exit: 0 done, 1 failure or refusal (a command, the login, the files, a field), 2 usage.\n";
}

#pragma once
#include "lanlocator/metrics/metrics_server.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One --command NAME:ACTION of the console front end.
struct ConsoleCommand {
    enum Action { kRebootRecovery, kRebootUpdate, kRebootNormal, kShutdown };
    std::string device;
    Action action = kRebootNormal;
    bool flag = false;
};

// One change or listing of the device list, run on the working directory and ended:
//   --list-devices, --list-device-names, --add-device FIELD=VALUE...,
//   --set-device NAME-OR-ID FIELD=VALUE..., --remove-device NAME-OR-ID, each with --reload
struct DeviceListCommand {
    enum Kind { kList, kListNames, kAdd, kSet, kRemove };
    Kind kind = kList;
    std::string device;                                       // NAME-OR-ID of set and remove
    std::vector<std::pair<std::string, std::string>> fields;  // in command-line order
    bool reload = false;  // --reload: a watcher beside the change is told to reread the file
};

// The locator's command line:
//   lanlocator [--console] [--workdir DIR] [--broadcast ADDR[:PORT]] [--json]
//              [--duration SECONDS] [--command NAME:ACTION]... [--http [ADDR:]PORT]
//              [--http-host NAME]... [--tls-cert FILE --tls-key FILE]
//              [--password-file FILE]
//   lanlocator --console [--workdir DIR] [--password-file FILE] DEVICE-LIST-COMMAND
struct ConsoleOptions {
    bool console = false;
    bool json = false;
    bool help = false;
    bool version = false;
    std::string workDirectory;                // empty: chosen by chooseWorkDirectories()
    uint32_t broadcastAddress = 0xFFFFFFFFu;  // network order
    uint16_t broadcastPort = 0;               // network order; 0: the device port
    double durationSeconds = 0;               // 0: no limit
    std::vector<ConsoleCommand> commands;
    std::optional<MetricsEndpoint> metrics;  // --http (--metrics): serve the pages and /metrics there
    std::string passwordFile;
    std::optional<DeviceListCommand> deviceList;  // the run changes or lists the list and ends

    // Nullopt with the reason in error when the line is not understood.
    static std::optional<ConsoleOptions> parse(int argc, char **argv, std::string &error);
    static const char *usage();
};

// "9464" (on 127.0.0.1) or "ADDR:9464"; port 0 takes any free port. Nullopt when malformed.
std::optional<MetricsEndpoint> parseMetricsEndpoint(const std::string &text);

// "reboot-normal+flag" and the like; nullopt for an unknown action.
std::optional<ConsoleCommand> parseConsoleCommand(const std::string &text);

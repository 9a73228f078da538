#pragma once
// Command line of zncpsim.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zncpsim/churn_schedule.h"
#include "tools/zncpsim/device_profile.h"

namespace zncpsim {

struct FaultInjection {
    uint32_t seed = 1;
    unsigned lossPercent = 0;       // requests dropped on arrival
    unsigned duplicatePercent = 0;  // replies sent twice
    unsigned delayMs = 0;           // every reply held back this long
    bool silent = false;            // log requests, never answer
};

struct SimulatorOptions {
    uint32_t listenAddress = 0;  // network order; 0.0.0.0
    uint16_t listenPort = 22333;
    std::vector<uint32_t> deviceIds;
    DeviceProfile profile;
    FaultInjection faults;
    std::vector<ChurnPhase> churn;  // none: the devices stay put
    bool stdinControl = false;
    bool quiet = false;
    bool showVersion = false;  // --version: print it and end
};

// Parses argv; false with a message in error (empty for --help, with usage printed).
bool parseOptions(int argc, char **argv, SimulatorOptions &options, std::string &error);
const char *usageText();
// VALUE of --tag N=VALUE; also used by the control channel.
bool parseTagValue(unsigned tag, const char *text, DeviceProfile &profile);

}  // namespace zncpsim

#pragma once
// Command line of boardsim.
#include <cstdint>
#include <string>

#include "board_protocol/board_port.h"
#include "tools/boardsim/board_config.h"
#include "tools/boardsim/fault_injector.h"

namespace boardsim {

struct SimulatorOptions {
    uint32_t listenAddress = 0;                       // network order; 0.0.0.0
    uint16_t listenPort = boardrecovery::kBoardPort;  // 0: any free port
    BoardConfig board;
    FaultConfig faults;
    int dumpBurst = 16;  // dump blocks sent per millisecond
    bool quiet = false;
    bool showVersion = false;  // --version: print it and end
};

// Parses argv up to --help or --version, which end it; false with a message in error (empty
// for --help).
bool parseOptions(int argc, char **argv, SimulatorOptions &options, std::string &error);
const char *usageText();

}  // namespace boardsim

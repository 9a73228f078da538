#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_protocol/board_port.h"
#include "boardrecovery/command_line.h"
#include "boardrecovery/flash_mode.h"

namespace boardrecovery {

// The console front end's command line: the form's positional parameters plus options.
struct ConsoleOptions {
    CommandLine positional;
    std::optional<FlashMode> mode;   // none when --mode was not given
    std::string dumpDir;             // --dump-dir; empty when not given
    bool yes = false;                // --yes answers the confirmation questions
    bool restoreIncomplete = false;  // --restore-incomplete: restore a dump known to be incomplete
    bool help = false;
    bool verify = false;       // --verify: read back what write, restore-am29 or restore-nand wrote
    bool json = false;         // --json: JSON objects on standard output, the plain log on standard error
    std::string localAddress;  // --local-address
    uint16_t localPort = kBoardPort;  // --local-port (0 = any free port)
    uint16_t boardPort = kBoardPort;  // --board-port
    std::string boardsFile;           // --boards: a file of board addresses, one a line
    // The boards to serve: the positional addresses, then those of the --boards file; empty
    // when neither named one (the board model's default address then).
    std::vector<std::string> boards;
    std::string error;  // usage error; empty when the line was understood
};

ConsoleOptions parseConsoleOptions(const std::vector<std::string> &args);

const char *consoleUsage();

}  // namespace boardrecovery

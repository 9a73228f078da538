// boardsim: one board's boot monitor on UDP (port 22222 unless told otherwise), for tests,
// demos and training. Prints "listening on ADDR:PORT" first, then what it does.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "platform/program_version.h"
#include "tools/boardsim/board_server.h"
#include "tools/boardsim/simulator_options.h"

int main(int argc, char **argv)
{
    boardsim::SimulatorOptions options;
    std::string error;
    if (!boardsim::parseOptions(argc, argv, options, error)) {
        if (error.empty()) {
            std::fputs(boardsim::usageText(), stdout);
            return 0;
        }
        std::fprintf(stderr, "boardsim: %s\n%s", error.c_str(), boardsim::usageText());
        return 2;
    }
    if (options.showVersion) {
        std::fputs(platform::versionText("boardsim").c_str(), stdout);
        return 0;
    }
    boardsim::BoardServer server(options);
    if (!server.open(error)) {
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
        return 1;
    }
    const sockaddr_in bound = server.boundAddress();
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &bound.sin_addr, address, sizeof address);
    std::printf("boardsim: listening on %s:%u\n", address, unsigned(ntohs(bound.sin_port)));
    std::fflush(stdout);
    boardsim::installSignalHandlers();
    server.run();
    return 0;
}

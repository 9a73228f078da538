// zncpsim: emulates ZNCP devices on UDP so the protocol stack can be tested and shown
// without hardware. The first line of output names the bound address and port.
#include <arpa/inet.h>

#include <cstdio>

#include "platform/program_version.h"
#include "tools/zncpsim/device_agent.h"

int main(int argc, char **argv)
{
    zncpsim::SimulatorOptions options;
    std::string error;
    if (!zncpsim::parseOptions(argc, argv, options, error)) {
        std::fprintf(error.empty() ? stdout : stderr, "%s%s%s", error.c_str(), error.empty() ? "" : "\n",
                     zncpsim::usageText());
        return error.empty() ? 0 : 2;
    }
    if (options.showVersion) {
        std::fputs(platform::versionText("zncpsim").c_str(), stdout);
        return 0;
    }
    zncpsim::installSignalHandlers();
    zncpsim::DeviceAgent agent(options);
    if (!agent.open(error)) {
        std::fprintf(stderr, "zncpsim: %s\n", error.c_str());
        return 1;
    }
    const sockaddr_in bound = agent.boundAddress();
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &bound.sin_addr, address, sizeof address);
    std::printf("zncpsim listening on %s:%u\n", address, unsigned(ntohs(bound.sin_port)));
    for (uint32_t id : options.deviceIds)
        if (!options.quiet)
            std::printf("device %08X\n", id);
    std::fflush(stdout);
    agent.run();
    return 0;
}

/*
 * Parses the window front end's --workdir and --broadcast options and builds the configuration
 * file's path. parse walks the arguments once; a later --workdir replaces an earlier one.
 * parseTarget writes its outputs only on success, so a bad --broadcast keeps the previous or
 * default target.
 */
#include "lanlocator/shell/window_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <filesystem>

namespace {

constexpr const char *kConfigFileName = "lanlocator.conf";

bool parseTarget(const std::string &text, uint32_t &address, uint16_t &port)
{
    // Without a colon, the whole text is the host and the port stays 0.
    const size_t colon = text.find(':');
    const std::string host = text.substr(0, colon);
    in_addr parsed{};
    if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1)
        return false;
    uint16_t hostPort = 0;
    if (colon != std::string::npos) {
        const char *begin = text.data() + colon + 1;
        const char *end = text.data() + text.size();
        auto [ptr, error] = std::from_chars(begin, end, hostPort);
        if (error != std::errc() || ptr != end || hostPort == 0)
            return false;
    }
    address = parsed.s_addr;
    // The address from inet_pton is already in network order; a port of 0 stays 0, meaning the
    // device port.
    port = htons(hostPort);
    return true;
}

}  // namespace

WindowOptions WindowOptions::parse(const std::vector<std::string> &arguments,
                                   const std::string &startDirectory)
{
    WindowOptions options;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // An option given as the last argument has no value and is ignored.
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--workdir" && hasValue) {
            const std::filesystem::path directory = arguments[++i];
            options.workDirectory = directory.is_relative()
                                        ? (std::filesystem::path(startDirectory) / directory).string()
                                        : directory.string();
        } else if (argument == "--broadcast" && hasValue) {
            parseTarget(arguments[++i], options.broadcastAddress, options.broadcastPort);
        }
    }
    return options;
}

std::string WindowOptions::configurationPath(const std::string &programDirectory) const
{
    // An empty working directory falls back to the program directory.
    const std::filesystem::path dir = workDirectory.empty() ? programDirectory : workDirectory;
    return (dir / kConfigFileName).string();
}

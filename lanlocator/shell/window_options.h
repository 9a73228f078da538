#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the window front end takes from its command line: --workdir DIR and
// --broadcast ADDR[:PORT]. Everything else is left to Qt and the application (the remove
// switch).
struct WindowOptions {
    std::string workDirectory;                // empty: chosen by chooseWorkDirectories()
    std::string logDirectory;                 // empty: the working directory
    uint32_t broadcastAddress = 0xFFFFFFFFu;  // network order
    uint16_t broadcastPort = 0;               // network order; 0: the device port

    // Unusable values are ignored, so a mistyped option never keeps the window from opening.
    // A relative working directory is taken from `startDirectory`, where the program started.
    static WindowOptions parse(const std::vector<std::string> &arguments, const std::string &startDirectory);
    // <workDirectory or programDirectory>/lanlocator.conf
    std::string configurationPath(const std::string &programDirectory) const;
};

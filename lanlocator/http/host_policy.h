#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Which Host header values name this server: the listening address, the address the
// connection came in on, a loopback name, or a name the operator gave. A browser page on
// another origin whose DNS name was rebound to this address sends its own name and is
// refused, so it reads nothing.
struct HostPolicy {
    std::string listenAddress;  // "127.0.0.1", "0.0.0.0"
    std::string localAddress;   // where this connection arrived, "192.0.2.7"
    uint16_t port = 0;
    std::vector<std::string> names;  // --http-host, compared without case

    // host as sent, "name", "name:port", "1.2.3.4:80", "[::1]:80". A port, when given,
    // must be ours.
    bool allows(std::string_view host) const;
};

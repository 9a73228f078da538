#pragma once
#include "lanlocator/http/http_handler.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Where the locator's HTTP server listens and what it answers to.
struct HttpEndpoint {
    static constexpr const char *kDefaultAddress = "127.0.0.1";
    std::string address = kDefaultAddress;  // IPv4
    uint16_t port = 0;                      // host order; 0: any free port
    // Host header names served besides the listening address and loopback names
    // (--http-host); anything else is refused, so a rebound DNS name reads nothing.
    std::vector<std::string> hostNames;
    // Both set: HTTPS only, from these PEM files.
    std::string tlsCertFile;
    std::string tlsKeyFile;

    bool loopback() const;
    bool tls() const { return !tlsCertFile.empty(); }
};

// An event-driven HTTP/1.1 server (libmicrohttpd, two polling threads, no thread per
// connection): a client that connects and idles, trickles its head or its body, or floods
// holds a socket, never a thread. Limits, all from this file's constants: a connection
// cap per client address (beyond it, the kernel closes), a total cap (beyond it, 503), a
// whole-request deadline from the first byte to the last byte of the body, an idle
// time-out, a bounded head and body. Only requests for a registered path reach a handler,
// matched byte for byte on the path as sent; every answer carries the security headers.
class CHttpServer {
public:
    CHttpServer();
    ~CHttpServer();
    CHttpServer(const CHttpServer &) = delete;
    CHttpServer &operator=(const CHttpServer &) = delete;

    // Before start only. A handler outlives the server's run.
    void route(const std::string &path, http::Handler &handler);
    void routePrefix(const std::string &prefix, http::Handler &handler);

    // False with the reason ("127.0.0.1:9100: Address already in use", an unreadable
    // certificate, ...). The port is bound when this returns true.
    bool start(const HttpEndpoint &endpoint, std::string &error);
    // Ends every stream and connection; returns when no handler runs any more.
    void stop();
    uint16_t port() const;  // the bound port while running, else 0
    bool running() const;

    http::EventStreams &events();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

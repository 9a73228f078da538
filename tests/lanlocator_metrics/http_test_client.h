#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace httptest {

// What a server sent on one connection, split at the first blank line.
struct HttpReply {
    int status = 0;  // 0: no status line came back
    std::string head;
    std::string body;
    std::string header(const std::string &name) const;  // first value, "" when missing
};

// Sends the bytes to 127.0.0.1:port and collects everything until the server closes the
// connection or the timeout passes. Requests that no client library would send (the
// malformed ones) go through here too.
std::string exchange(uint16_t port, const std::string &bytes,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
HttpReply parseReply(const std::string &raw);

// An HTTP/1.0 request (the server answers and closes). target is the path with its query.
HttpReply request(uint16_t port, const std::string &method, const std::string &target,
                  const std::string &extraHeaders = "");
inline HttpReply get(uint16_t port, const std::string &target)
{
    return request(port, "GET", target);
}

// The text percent-encoded for a query string.
std::string urlEncode(const std::string &text);

// A TCP socket connected to 127.0.0.1:port, from the loopback address source when given
// (the server counts connections per client address), or -1.
int connectLoopback(uint16_t port, const char *source = nullptr);

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t freePort();

}  // namespace httptest

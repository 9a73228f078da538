#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The seam between the locator's HTTP server and what it serves. The server owns sockets,
// limits, TLS, the Host check and the security headers on every answer; a handler sees one
// complete request and returns one complete response. Qt-free.
//
// Handlers are registered on CHttpServer (lanlocator/http/http_server.h) before it starts:
// route("/", pages) for one exact path, routePrefix("/device/", pages) for every path under
// a prefix; CHttpServer::events() is the EventStreams of that server.
namespace http {

// Header names as sent; look them up with findHeader (names are case-insensitive).
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called name, or nullptr.
const std::string *findHeader(const HeaderList &headers, std::string_view name);

struct Request {
    // As sent ("GET", "POST", "PUT"...): a handler answers 405 with an Allow header to
    // the methods it does not take.
    std::string method;
    // The path exactly as sent, still percent-encoded, without the query. The server routes
    // on it byte for byte: "/device/7" reaches the prefix route "/device/", "/DEVICE/7" not.
    std::string path;
    std::string query;  // after '?', still percent-encoded; "" when none
    HeaderList headers;
    std::string body;           // a POST's body, at most kMaxRequestBodyBytes
    std::string clientAddress;  // "127.0.0.1"
    bool tls = false;           // arrived over HTTPS
    // The server listens on loopback only, or with TLS: commands may be offered.
    bool commandsAllowed = false;

    const std::string *header(std::string_view name) const { return findHeader(headers, name); }
};

// A larger POST body is refused with 413 before any handler sees it.
constexpr size_t kMaxRequestBodyBytes = 16 * 1024;

struct Response {
    int status = 200;
    // Content-Type, Set-Cookie, Location, Cache-Control...; the server adds Content-Length,
    // Content-Security-Policy, X-Content-Type-Options and Referrer-Policy itself.
    HeaderList headers;
    std::string body;  // not sent for HEAD
    // Set by a handler that answers with a Server-Sent Events stream: the server sends the
    // headers and body (the first events, if any) and keeps the connection open without a
    // thread; EventStreams::publish feeds it until the client goes or the server stops.
    bool eventStream = false;
    std::string streamTopic;  // which publishes reach this stream ("" for all of them)
};

// Called on one of the server's threads, for requests whose path matched its route. Must
// not block: a slow handler stalls other clients. It may be called on several threads at
// once.
class Handler {
public:
    virtual ~Handler() = default;
    virtual Response handle(const Request &request) = 0;
};

// The open Server-Sent Events streams. Thread-safe; never waits for a client: a stream
// whose client does not read is closed (the browser reconnects and catches up).
class EventStreams {
public:
    virtual ~EventStreams() = default;
    // Sends "event: <event>\ndata: <data>\n\n" (one data line per line of data) to every
    // stream opened with this topic and to every stream opened with topic "".
    virtual void publish(const std::string &topic, const std::string &event, const std::string &data) = 0;
    virtual size_t openStreams() const = 0;
};

}  // namespace http

// The locator's HTTP server from outside, over real sockets on loopback: hostile clients,
// the exact paths, the Host check, the security headers, bodies, event streams and TLS.
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/http/host_policy.h"
#include "lanlocator/http/http_server.h"
#include "lanlocator/http/server_sent_event.h"
#include "lanlocator/metrics/metrics_server.h"
#include "tests/lanlocator_devices/device_test_support.h"
#include "tests/lanlocator_metrics/hostile_clients.h"
#include "tests/lanlocator_metrics/http_test_client.h"
#include "tests/lanlocator_metrics/tool_runner.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

using namespace std::chrono_literals;
using httptest::HostileKind;
using httptest::HttpReply;

constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;
constexpr int kPayloadTooLarge = 413;
// Thirty-two connections from the one loopback address, half the per-address cap of 64 that
// CapsConnectionsPerAddress works with.
constexpr int kHostileCount = 32;
constexpr auto kConnectBound = 10s;
// Far beyond what an answer takes, far below what the old server took (30 s and more).
constexpr auto kAnswerBound = 5s;
// Kept equal to the server's request deadline; the trickle test checks that no trickling
// connection is cut more than a second before it.
constexpr auto kRequestDeadline = 10s;
// The server's request deadline is 10 s; the client is gone well before this.
constexpr auto kDeadlineBound = 30s;

// Answers every request with what it saw, and opens event streams on /events.
class EchoHandler : public http::Handler {
public:
    // A request for /events becomes a stream whose topic is the raw query, so "/events?device/7"
    // subscribes to device/7. Any other request is echoed as method, path, query, client address,
    // body length and body, which the routing and body tests compare exactly.
    http::Response handle(const http::Request &request) override
    {
        http::Response response;
        if (request.path == "/events") {
            response.eventStream = true;
            response.streamTopic = request.query;
            response.body = ": open\n\n";
            return response;
        }
        response.headers.emplace_back("Content-Type", "text/plain");
        // Reports the server's commandsAllowed flag for the loopback and TLS tests.
        response.headers.emplace_back("X-Echo-Commands", request.commandsAllowed ? "yes" : "no");
        response.body = request.method + " " + request.path + " ? " + request.query + " from " +
                        request.clientAddress + " body " + std::to_string(request.body.size()) +
                        (request.body.empty() ? "" : " " + request.body);
        return response;
    }
};

class HttpServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two exact routes and one prefix route share one handler, so a 404 below means no route
        // matched the path, not that the handler refused.
        server_.route("/echo", echo_);
        server_.route("/events", echo_);
        server_.routePrefix("/device/", echo_);
        std::string error;
        ASSERT_TRUE(server_.start(endpoint(), error)) << error;
    }
    // Adds one host name that the Host check must accept besides the listener's own addresses;
    // HttpsServer overrides this to add TLS.
    virtual HttpEndpoint endpoint() const
    {
        HttpEndpoint wanted;
        wanted.hostNames = {"locator.site-7.example"};
        return wanted;
    }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n"; }
    // rest defaults to the blank line that ends a head, so callers pass only the request line and
    // headers; each reply is read within kAnswerBound.
    HttpReply send(const std::string &head, const std::string &rest = "\r\n")
    {
        return httptest::parseReply(httptest::exchange(server_.port(), head + rest, kAnswerBound));
    }

    EchoHandler echo_;
    CHttpServer server_;
};

// A connected socket that reads an event stream as it comes.
class StreamReader {
public:
    // The whole request is sent at once with nothing waited for; answers build up in received_
    // only as waitFor reads them.
    StreamReader(uint16_t port, const std::string &target, const char *source = nullptr)
    {
        fd_ = httptest::connectLoopback(port, source);
        if (fd_ >= 0) {
            const std::string request =
                "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n";
            (void)!::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        }
    }
    // When connecting failed, fd_ is -1 and close only returns an error.
    ~StreamReader() { close(fd_); }
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;

    // Reads until text has come or the bound passes; true when it came.
    bool waitFor(const std::string &text, std::chrono::milliseconds bound = 5000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        // received_ keeps everything read so far. Text that already arrived returns true at once,
        // and each later wait searches the whole stream, not only new bytes.
        while (received_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&readable, 1, int(left.count())) <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            received_.append(chunk, size_t(n));
        }
        return true;
    }
    const std::string &received() const { return received_; }

private:
    int fd_ = -1;
    std::string received_;
};

// Whatever 32 others do with their connections, a scrape is answered. The old server gave
// nothing for 5 s with two idle clients and nothing at all with trickled bodies.
TEST(HttpServerUnderSiege, AScrapeIsAnsweredWhatever32OtherClientsDo)
{
    // A manager that was never started has no devices, which is why the scrape body is checked for
    // a count of 0.
    CDeviceManager manager;
    CMetricsServer metrics(manager);
    std::string error;
    ASSERT_TRUE(metrics.start(MetricsEndpoint{}, error)) << error;
    for (HostileKind kind :
         {HostileKind::Idle, HostileKind::SlowHeaders, HostileKind::TrickledBody, HostileKind::Flood}) {
        // A fresh set of clients for each kind; its destructor ends them before the next kind
        // starts.
        httptest::CHostileClients hostile(metrics.port(), kind, kHostileCount);
        ASSERT_TRUE(hostile.waitConnected(kConnectBound)) << httptest::hostileKindName(kind);
        // HTTP/1.0, so the server closes after the answer and exchange returns without waiting out
        // kAnswerBound.
        const HttpReply reply = httptest::parseReply(httptest::exchange(
            metrics.port(), "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", kAnswerBound));
        EXPECT_EQ(reply.status, kOk) << httptest::hostileKindName(kind) << '\n' << reply.head;
        EXPECT_NE(reply.body.find("lanlocator_devices_known 0"), std::string::npos)
            << httptest::hostileKindName(kind);
    }
}

// Trickling keeps a connection busy but not past the request's deadline, body included.
TEST_F(HttpServer, ATrickledBodyOrHeadIsCutOffAtTheRequestDeadline)
{
    const auto start = std::chrono::steady_clock::now();
    // One connection of each trickling kind against /echo. Each sends a byte every 300 ms, so the
    // server always sees progress and only its request deadline can end them.
    httptest::CHostileClients head(server_.port(), HostileKind::SlowHeaders, 1, "/echo");
    httptest::CHostileClients body(server_.port(), HostileKind::TrickledBody, 1, "/echo");
    ASSERT_TRUE(head.waitConnected(kConnectBound));
    ASSERT_TRUE(body.waitConnected(kConnectBound));
    // Both sets must have been closed by the server at least once within kDeadlineBound.
    EXPECT_TRUE(devicetest::waitUntil([&] { return head.closedByServer() > 0 && body.closedByServer() > 0; },
                                      kDeadlineBound))
        << head.closedByServer() << ' ' << body.closedByServer();
    // Not before the deadline: the trickle was taken as a request in progress until then.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kRequestDeadline - 1s);
}

// Idle connections to the server from one loopback source address.
class IdleConnections {
public:
    IdleConnections(uint16_t port, const char *source, int count)
    {
        for (int i = 0; i < count; ++i) {
            // Each connection is bound to source before connecting, and failed ones are dropped,
            // so connected() counts only the connects that succeeded.
            const int fd = httptest::connectLoopback(port, source);
            if (fd >= 0)
                sockets_.push_back(fd);
        }
    }
    ~IdleConnections()
    {
        for (int fd : sockets_)
            close(fd);
    }
    IdleConnections(const IdleConnections &) = delete;
    IdleConnections &operator=(const IdleConnections &) = delete;

    size_t connected() const { return sockets_.size(); }
    // How many the server has closed so far.
    size_t closedByServer() const
    {
        size_t closed = 0;
        for (int fd : sockets_) {
            pollfd readable{fd, POLLIN, 0};
            char byte = 0;
            // With a zero timeout, a socket with nothing to read counts as still open. A readable
            // socket whose peek returns 0 or an error has been closed. MSG_PEEK leaves any real
            // data in place, so later calls count the same way.
            if (poll(&readable, 1, 0) > 0 && recv(fd, &byte, 1, MSG_PEEK) <= 0)
                ++closed;
        }
        return closed;
    }

private:
    std::vector<int> sockets_;
};

// One address cannot take the whole server: beyond its cap its connections are closed,
// and others are still answered.
TEST_F(HttpServer, CapsConnectionsPerAddress)
{
    constexpr int kPerAddressCap = 64;
    IdleConnections greedy(server_.port(), "127.0.0.2", kPerAddressCap + 6);
    ASSERT_EQ(greedy.connected(), size_t(kPerAddressCap + 6));
    EXPECT_TRUE(devicetest::waitUntil([&] { return greedy.closedByServer() >= 6; }, kConnectBound))
        << greedy.closedByServer();
    EXPECT_EQ(send("GET /echo HTTP/1.1\r\n" + host() + "Connection: close\r\n").status, kOk);
}

// Beyond the total cap a request is answered at once with a clear 503, headers and all,
// and served again once connections close. Event streams hold the connections: each has
// had its first bytes, so each is counted by the server. A stream whose client hangs up
// gives its place back at once, not at the next keep-alive 15 s later.
TEST_F(HttpServer, BeyondTheConnectionCapARequestGets503)
{
    constexpr int kConnectionCap = 256;
    constexpr int kPerAddressCap = 64;
    constexpr int kServiceUnavailable = 503;
    std::vector<std::unique_ptr<StreamReader>> streams;
    const auto openStream = [&] {
        const std::string source = "127.0.0." + std::to_string(2 + streams.size() / kPerAddressCap);
        streams.push_back(std::make_unique<StreamReader>(server_.port(), "/events?held", source.c_str()));
        // A stream counts only once its opening comment has arrived, that is, once the server has
        // sent it its first bytes.
        return streams.back()->waitFor(": open");
    };
    const std::string request = "GET /echo HTTP/1.1\r\n" + host() + "Connection: close\r\n";
    // 255 streams plus the request's own connection make exactly the cap of 256, so that request
    // is still served.
    while (streams.size() < size_t(kConnectionCap - 1))
        ASSERT_TRUE(openStream()) << streams.size();
    EXPECT_EQ(send(request).status, kOk) << "the cap's own connection is served";

    // The 256th stream fills the cap. The next connection then gets a 503 that carries the same
    // three security headers as every other answer.
    ASSERT_TRUE(openStream());
    const HttpReply refused = send(request);
    EXPECT_EQ(refused.status, kServiceUnavailable) << refused.head;
    EXPECT_NE(refused.body.find("too many connections"), std::string::npos) << refused.body;
    EXPECT_EQ(refused.header("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'");
    EXPECT_EQ(refused.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(refused.header("Referrer-Policy"), "no-referrer");

    // Dropping two streams destroys their readers and closes their sockets. Repeated requests must
    // then succeed within kConnectBound, well before any 15 s keep-alive.
    streams.resize(kConnectionCap - 2);
    EXPECT_TRUE(devicetest::waitUntil([&] { return send(request).status == kOk; }, kConnectBound));
}

TEST_F(HttpServer, ServesOnlyTheExactPaths)
{
    // The metrics server is used here rather than the fixture's echo server, since /metrics and
    // /devices are the paths under test.
    CDeviceManager manager;
    CMetricsServer metrics(manager);
    std::string error;
    ASSERT_TRUE(metrics.start(MetricsEndpoint{}, error)) << error;
    // The two exact paths are served, with any query. Changed case, doubled slashes, encoded
    // bytes, dot segments, trailing bytes and path parameters give 404. Absolute-form, asterisk
    // and relative targets give 400. Every answer carries the CSP header, refusals included.
    const struct {
        const char *target;
        int status;
    } cases[] = {
        {"/metrics", kOk},
        {"/metrics?name[]=x", kOk},
        {"/devices", kOk},
        {"/METRICS", kNotFound},
        {"//metrics", kNotFound},
        {"/metrics%00", kNotFound},
        {"/metrics/../devices", kNotFound},
        {"/metrics/", kNotFound},
        {"/metrics.", kNotFound},
        {"/%6detrics", kNotFound},
        {"/metrics;x", kNotFound},
        {"/", kNotFound},
        {"http://127.0.0.1/metrics", kBadRequest},
        {"*", kBadRequest},
        {"metrics", kBadRequest},
    };
    for (const auto &c : cases) {
        const HttpReply reply = httptest::get(metrics.port(), c.target);
        EXPECT_EQ(reply.status, c.status) << c.target << '\n' << reply.head;
        EXPECT_EQ(reply.header("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'")
            << c.target;
    }
    // OPTIONS * is also refused as a bad target. PUT on a served path gets 405 with an Allow
    // header naming GET and HEAD.
    const HttpReply options = httptest::request(metrics.port(), "OPTIONS", "*");
    EXPECT_EQ(options.status, kBadRequest) << options.head;
    const HttpReply put = httptest::request(metrics.port(), "PUT", "/metrics", "Content-Length: 0\r\n");
    EXPECT_EQ(put.status, kMethodNotAllowed) << put.head;
    EXPECT_EQ(put.header("Allow"), "GET, HEAD");
}

TEST_F(HttpServer, RoutesByExactPathAndByPrefixWithTheRequestAsSent)
{
    // The expected echo keeps %2F encoded and ".." inside the path, so the handler receives the
    // path as sent, with no decoding or normalising.
    const HttpReply device =
        send("GET /device/7%2F..?view=log&page=2 HTTP/1.1\r\n" + host() + "Connection: close\r\n");
    EXPECT_EQ(device.status, kOk) << device.head;
    EXPECT_EQ(device.body, "GET /device/7%2F.. ? view=log&page=2 from 127.0.0.1 body 0");
    EXPECT_EQ(device.header("X-Echo-Commands"), "yes") << "loopback listener";
    // The bare prefix, a path that only shares the prefix's letters, and an exact route with a
    // trailing slash all miss.
    EXPECT_EQ(send("GET /device/ HTTP/1.1\r\n" + host() + "Connection: close\r\n").status, kNotFound);
    EXPECT_EQ(send("GET /devicex/1 HTTP/1.1\r\n" + host() + "Connection: close\r\n").status, kNotFound);
    EXPECT_EQ(send("GET /echo/ HTTP/1.1\r\n" + host() + "Connection: close\r\n").status, kNotFound);
}

TEST_F(HttpServer, TakesBoundedPostBodies)
{
    // Nine is the length of "token=abc". The echo shows an empty query, hence the two spaces,
    // followed by the body.
    const HttpReply posted =
        send("POST /echo HTTP/1.1\r\n" + host() +
                 "Connection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                 "Content-Length: 9\r\n\r\n",
             "token=abc");
    EXPECT_EQ(posted.status, kOk) << posted.head;
    EXPECT_EQ(posted.body, "POST /echo ?  from 127.0.0.1 body 9 token=abc");
    // One byte over the bound with a declared length gives 413.
    const std::string large(http::kMaxRequestBodyBytes + 1, 'x');
    const HttpReply refused =
        send("POST /echo HTTP/1.1\r\n" + host() +
                 "Connection: close\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n",
             large);
    EXPECT_EQ(refused.status, kPayloadTooLarge) << refused.head;
    const std::string chunked =
        "POST /echo HTTP/1.1\r\n" + host() + "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string chunks;
    // Twenty chunks of 0x400 bytes, 20480 in all, sent with no Content-Length. The missing "body "
    // text shows the handler never ran.
    for (int i = 0; i < 20; ++i)
        chunks += "400\r\n" + std::string(0x400, 'y') + "\r\n";
    const HttpReply overrun = send(chunked, chunks + "0\r\n\r\n");
    EXPECT_NE(overrun.status, kOk) << "a chunked body past the bound never reaches the handler";
    EXPECT_EQ(overrun.body.find("body "), std::string::npos);
}

// A page in a browser on this machine, whose DNS name an attacker rebound to 127.0.0.1,
// sends its own name: refused.
TEST_F(HttpServer, AnswersOnlyToItsOwnHostNames)
{
    // Served: loopback literals of either family, localhost in any case or with a trailing dot,
    // any 127.x address, and the configured name in any case, each with no port or the listening
    // one. Refused: other names, a name that merely begins with the configured one, wrong or
    // malformed ports, an unclosed bracket, other IPv6 addresses and an empty host.
    const std::string port = std::to_string(server_.port());
    const struct {
        std::string host;
        bool served;
    } cases[] = {
        {"127.0.0.1:" + port, true},
        {"127.0.0.1", true},
        {"localhost:" + port, true},
        {"LocalHost", true},
        {"localhost.:" + port, true},
        {"[::1]:" + port, true},
        {"127.1.2.3:" + port, true},
        {"locator.site-7.example:" + port, true},
        {"LOCATOR.SITE-7.EXAMPLE", true},
        {"attacker.example:" + port, false},
        {"attacker.example", false},
        {"locator.site-7.example.attacker.example", false},
        {"127.0.0.1:1", false},
        {"localhost:" + port + "0", false},
        {"localhost:x", false},
        {"[::1", false},
        {"[::2]:" + port, false},
        {"192.0.2.1", false},
        {":" + port, false},
    };
    for (const auto &c : cases) {
        const HttpReply reply = send("GET /echo HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n");
        // A refused host gets 400, and that answer still carries nosniff.
        EXPECT_EQ(reply.status, c.served ? kOk : kBadRequest) << c.host << '\n' << reply.head;
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << c.host;
    }
    // HTTP/1.1 demands a Host; HTTP/1.0 clients may leave it out.
    EXPECT_EQ(send("GET /echo HTTP/1.1\r\nConnection: close\r\n").status, kBadRequest);
    EXPECT_EQ(send("GET /echo HTTP/1.0\r\n").status, kOk);
}

TEST(HostPolicy, TheListeningAndArrivalAddressesAreOwnNames)
{
    HostPolicy policy{"0.0.0.0", "192.0.2.7", 8080, {}};
    EXPECT_TRUE(policy.allows("192.0.2.7:8080"));
    EXPECT_TRUE(policy.allows("192.0.2.7"));
    EXPECT_FALSE(policy.allows("192.0.2.8:8080"));
    EXPECT_FALSE(policy.allows("192.0.2.7:8081"));
    EXPECT_FALSE(policy.allows(""));
    EXPECT_FALSE(policy.allows("192.0.2.7:99999999999999999999"));
}

TEST_F(HttpServer, EveryAnswerCarriesTheSecurityHeaders)
{
    // Each request takes a different path through the server: a success, a 404, a bad Host, an
    // absolute target, an oversized declared body, a missing or empty Host, and a space or tab
    // inside the target.
    const std::string requests[] = {
        "GET /echo HTTP/1.1\r\n" + host(),
        "GET /nowhere HTTP/1.1\r\n" + host(),
        "GET /echo HTTP/1.1\r\nHost: attacker.example\r\n",
        "GET http://attacker.example/echo HTTP/1.1\r\n" + host(),
        "POST /echo HTTP/1.1\r\n" + host() + "Content-Length: 99999999\r\n",
        // Refused here rather than by the library, which would answer without the headers.
        "GET /echo HTTP/1.1\r\n",
        "GET /echo HTTP/1.1\r\nHost:\r\n",
        "GET /e cho HTTP/1.1\r\n" + host(),
        "GET /echo\tx HTTP/1.1\r\n" + host(),
    };
    for (const std::string &request : requests) {
        const HttpReply reply = send(request + "Connection: close\r\n");
        // A status of 0 would mean no answer came at all, and the header checks below would then
        // fail without saying why.
        EXPECT_NE(reply.status, 0) << request;
        EXPECT_EQ(reply.header("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'")
            << request;
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << request;
        EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer") << request;
    }
}

// What libmicrohttpd refuses before any code of ours runs, it answers itself with a fixed
// text, and its interface has no way to add headers to those answers. They must echo nothing
// of the request and end the connection. The README lists them.
TEST_F(HttpServer, TheLibrarysOwnRefusalsEchoNothingAndEndTheConnection)
{
    constexpr int kUriTooLong = 414;
    constexpr int kHeadTooLarge = 431;
    constexpr int kVersionNotSupported = 505;
    // The marker is placed in each malformed request and must appear nowhere in the library's
    // answer. The 40 KiB filler is what the cases name as beyond the connection's memory.
    const std::string marker = "Zq9<i>";
    const std::string beyondMemory(40 * 1024, 'm');
    const struct {
        const char *what;
        std::string head;
        std::string rest;
        int status;
    } cases[] = {
        {"no version", "GET /echo?" + marker + "\r\n" + host(), "\r\n", kBadRequest},
        {"another version", "GET /echo?" + marker + " HTTP/2.0\r\n" + host(), "\r\n", kVersionNotSupported},
        {"a header line without a colon", "GET /echo HTTP/1.1\r\n" + host() + marker + "\r\n", "\r\n",
         kBadRequest},
        {"a request line beyond the connection's memory", "GET /" + beyondMemory + marker + " HTTP/1.1\r\n",
         "\r\n", kUriTooLong},
        {"a head beyond it", "GET /echo HTTP/1.1\r\n" + host() + "X-" + marker + ": " + beyondMemory + "\r\n",
         "\r\n", kHeadTooLarge},
        {"a length that is no number",
         "POST /echo HTTP/1.1\r\n" + host() + "Content-Length: " + marker + "\r\n", "\r\n", kBadRequest},
        {"a length beyond 64 bits",
         "POST /echo HTTP/1.1\r\n" + host() + "Content-Length: 99999999999999999999999\r\n", "\r\n",
         kPayloadTooLarge},
        {"a broken chunk", "POST /echo HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n",
         "\r\n" + marker + "\r\n", kBadRequest},
    };
    for (const auto &c : cases) {
        const HttpReply reply = send(c.head, c.rest);
        EXPECT_EQ(reply.status, c.status) << c.what << '\n' << reply.head;
        EXPECT_EQ(reply.head.find(marker), std::string::npos) << c.what << '\n' << reply.head;
        EXPECT_EQ(reply.body.find(marker), std::string::npos) << c.what << '\n' << reply.body;
        EXPECT_EQ(reply.header("Connection"), "close") << c.what << '\n' << reply.head;
    }
}

TEST(ServerSentEvent, DataCannotEndTheMessageOrForgeAField)
{
    // Each line of the data, split at \n, \r\n or \r, becomes its own data: line. An empty line or
    // an "event:" text inside the data can therefore neither end the message nor start a field.
    // Line breaks are dropped from the event name.
    EXPECT_EQ(formatServerSentEvent("state", "{\"id\":7}"), "event: state\ndata: {\"id\":7}\n\n");
    EXPECT_EQ(formatServerSentEvent("log", "a\n\nevent: x\r\nb\rc"),
              "event: log\ndata: a\ndata: \ndata: event: x\ndata: b\ndata: c\n\n");
    EXPECT_EQ(formatServerSentEvent("a\nb", ""), "event: ab\ndata: \n\n");
}

// Streams hold sockets, not threads: many stay open while others are answered, and a
// publish reaches each stream of its topic.
TEST_F(HttpServer, EventStreamsStayOpenAndTakePublishedEvents)
{
    constexpr int kStreams = 40;
    std::vector<std::unique_ptr<StreamReader>> all;
    // Forty streams with an empty topic, plus one on device/7.
    for (int i = 0; i < kStreams; ++i)
        all.push_back(std::make_unique<StreamReader>(server_.port(), "/events"));
    StreamReader device7(server_.port(), "/events?device/7");
    for (auto &stream : all)
        ASSERT_TRUE(stream->waitFor(": open\n\n")) << stream->received();
    ASSERT_TRUE(device7.waitFor(": open\n\n"));
    // The stream's own headers carry the event-stream type and the security headers.
    EXPECT_NE(all[0]->received().find("Content-Type: text/event-stream"), std::string::npos)
        << all[0]->received();
    EXPECT_NE(all[0]->received().find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    // All 41 are counted once each has had its first bytes.
    EXPECT_EQ(server_.events().openStreams(), size_t(kStreams + 1));

    // An ordinary request is still answered while the 41 streams are held.
    EXPECT_EQ(send("GET /echo HTTP/1.1\r\n" + host() + "Connection: close\r\n").status, kOk);
    server_.events().publish("device/7", "state", "online");
    server_.events().publish("device/8", "state", "offline");
    // Streams with an empty topic receive the events of both device/7 and device/8, while device7
    // gets only its own topic.
    for (auto &stream : all) {
        ASSERT_TRUE(stream->waitFor("event: state\ndata: offline\n\n")) << stream->received();
        EXPECT_NE(stream->received().find("event: state\ndata: online\n\n"), std::string::npos);
    }
    server_.events().publish("device/7", "log", "rebooted");
    ASSERT_TRUE(device7.waitFor("event: log\ndata: rebooted\n\n")) << device7.received();
    EXPECT_EQ(device7.received().find("offline"), std::string::npos) << "another topic";

    // The clients hang up. TCP takes the first write after that and refuses a later one, so
    // their streams go within a few writes.
    all.clear();
    // Each pass publishes to device/8, which writes to every empty-topic stream; those writes let
    // the server notice the hang-ups until only device7 remains.
    EXPECT_TRUE(devicetest::waitUntil(
        [&] {
            server_.events().publish("device/8", "ping", "");
            return server_.events().openStreams() == 1;
        },
        kConnectBound))
        << server_.events().openStreams();
    // stop must bring the count to 0 even though device7 is still connected.
    server_.stop();  // with a stream still open
    EXPECT_EQ(server_.events().openStreams(), 0u);
}

class HttpsServer : public HttpServer {
protected:
    void SetUp() override
    {
        // Skipped without openssl or curl. A one-day self-signed certificate for CN=localhost is
        // made in dir_ before the base SetUp starts the server, because endpoint() points at these
        // files.
        const std::string openssl = metricstest::findProgram("openssl");
        curl_ = metricstest::findProgram("curl");
        if (openssl.empty() || curl_.empty())
            GTEST_SKIP() << "openssl and curl are needed (scripts/install-deps installs them)";
        const metricstest::ToolRun made = metricstest::runTool(
            {openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
             "-keyout", dir_.file("key.pem"), "-out", dir_.file("cert.pem")});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        HttpServer::SetUp();
    }
    HttpEndpoint endpoint() const override
    {
        HttpEndpoint wanted = HttpServer::endpoint();
        // A wildcard address makes this a listener beyond loopback, where the expected "yes" for
        // commands depends on TLS.
        wanted.address = "0.0.0.0";
        wanted.tlsCertFile = dir_.file("cert.pem");
        wanted.tlsKeyFile = dir_.file("key.pem");
        return wanted;
    }
    metricstest::ToolRun fetch(const std::string &scheme)
    {
        // curl trusts only the generated certificate and prints the headers with -i, so its output
        // parses like a raw reply. --max-time keeps a stuck handshake from hanging the test.
        return metricstest::runTool({curl_, "-sS", "-i", "--max-time", "10", "--cacert",
                                     dir_.file("cert.pem"),
                                     scheme + "://localhost:" + std::to_string(server_.port()) + "/echo"});
    }

    devicetest::TempDir dir_;
    std::string curl_;
};

// Commands may be offered on a non-loopback listener only because it speaks TLS.
TEST_F(HttpsServer, ServesHttpsWithTheHeadersAndAllowsCommands)
{
    const metricstest::ToolRun https = fetch("https");
    ASSERT_EQ(https.exitCode, 0) << https.output;
    const HttpReply reply = httptest::parseReply(https.output);
    EXPECT_EQ(reply.status, kOk) << https.output;
    EXPECT_EQ(reply.header("X-Echo-Commands"), "yes");
    EXPECT_EQ(reply.header("Content-Security-Policy"), "default-src 'self'; frame-ancestors 'none'");
    EXPECT_EQ(reply.header("Referrer-Policy"), "no-referrer");
    // A plain HTTP request to the TLS port must never reach the handler, whose echo would contain
    // "body 0".
    EXPECT_EQ(fetch("http").output.find("body 0"), std::string::npos) << "plain HTTP is not served";
}

TEST(HttpServerStart, ABusyPortOrAMissingCertificateIsNamed)
{
    CHttpServer first;
    std::string error;
    ASSERT_TRUE(first.start(HttpEndpoint{}, error)) << error;
    CHttpServer second;
    HttpEndpoint busy;
    busy.port = first.port();
    EXPECT_FALSE(second.start(busy, error));
    // The error names the address, the port and the system's reason.
    EXPECT_EQ(error,
              "cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");
    HttpEndpoint noCertificate;
    noCertificate.tlsCertFile = "/nonexistent/cert.pem";
    noCertificate.tlsKeyFile = "/nonexistent/key.pem";
    // A missing certificate fails the start with its path named in the error, and the server is
    // left not running.
    EXPECT_FALSE(second.start(noCertificate, error));
    EXPECT_NE(error.find("/nonexistent/cert.pem"), std::string::npos) << error;
    EXPECT_FALSE(second.running());
}

}  // namespace

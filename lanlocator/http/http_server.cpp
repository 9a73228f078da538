/*
 * Serves HTTP over libmicrohttpd on a socket bound here. Each request is screened before it is
 * routed to a registered Handler, and event-stream answers become connections that stay open and
 * are fed by publish. A request passes through onRequestLine, which allocates a PendingRequest,
 * then onRequest: its first call screens the head, later calls collect the body, and the last call
 * dispatches to queue or openStream; onCompleted frees the PendingRequest. ConnectionRecords kept
 * by onConnection let the reaper thread enforce the request deadline, notice stream clients that
 * hung up, and send keep-alives. Streams are shared under streamLock_ and records under
 * connectionLock_. stop resumes every suspended stream before the daemon stops.
 */
#include "lanlocator/http/http_server.h"

#include "lanlocator/http/host_policy.h"
#include "lanlocator/http/server_sent_event.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Two polling threads: a slow handler on one leaves the other serving; clients hold
// sockets, never threads.
constexpr unsigned kPollingThreads = 2;
// From the first byte of a request to the last byte of its body; then the connection is
// shut down, however steadily the client trickles.
constexpr auto kRequestDeadline = 10s;
// A connection silent this long is closed (between requests too).
constexpr unsigned kIdleTimeoutSeconds = 5;
// Beyond kConnectionCap open connections a request gets 503; the kernel's accept queue
// and libmicrohttpd close anything beyond the hard cap at once.
constexpr unsigned kConnectionCap = 256;
// Between 257 and 288 connections, screen still answers with a 503 that carries the security
// headers; only past 288 does the library close connections without an answer.
constexpr unsigned kHardConnectionCap = kConnectionCap + 32;
// One machine may hold a browser's pages and streams and a scraper, never the whole server.
constexpr unsigned kConnectionsPerAddress = 64;
// The request line and headers of one request; anything near this is refused by the library.
constexpr size_t kConnectionMemoryBytes = 32 * 1024;
// The backlog passed to listen() on the socket listenOn binds.
constexpr int kListenBacklog = 64;
// How often the reaper wakes, so the deadline is enforced within about 10.25 s and a hang-up is
// noticed within about a quarter second.
constexpr auto kReaperPeriod = 250ms;
// A stream's client that has not read this much is gone or hostile: its stream closes.
constexpr size_t kStreamBacklogBytes = 256 * 1024;
// Written to every open stream now and then, so a vanished client is noticed and nothing
// on the way closes the stream for silence.
constexpr auto kStreamKeepAlive = 15s;
// How long stop waits for the resumed streams to be freed; after that it goes on whether or not
// they are gone.
constexpr auto kStreamDrainBound = 2s;
// A line starting with ':' is a comment in the Server-Sent Events format, so browsers ignore it.
constexpr const char *kStreamKeepAliveText = ": keep-alive\n\n";

// Statuses for the refusals the server writes itself through plainAnswer.
constexpr unsigned kStatusBadRequest = 400;
constexpr unsigned kStatusNotFound = 404;
constexpr unsigned kStatusMethodNotAllowed = 405;
constexpr unsigned kStatusPayloadTooLarge = 413;
constexpr unsigned kStatusServerError = 500;
constexpr unsigned kStatusUnavailable = 503;

// Loads resources from this origin only and forbids framing the pages.
constexpr const char *kContentSecurityPolicy = "default-src 'self'; frame-ancestors 'none'";

bool isLoopbackAddress(const std::string &address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

std::string addressText(const sockaddr *address)
{
    // Zero-filled, so a null address or any other family yields "".
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
    else if (address && address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text, sizeof text);
    return text;
}

// Reads a whole file in binary; content is replaced only on success, and error names the path with
// the text for errno at that moment.
bool readFile(const std::string &path, std::string &content, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    if (!in || in.bad()) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    content = text.str();
    return true;
}

// Every answer the server builds itself is plain text with a trailing newline.
http::Response plainAnswer(unsigned status, const std::string &text)
{
    http::Response response;
    response.status = int(status);
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = text + "\n";
    return response;
}

// Every answer the server builds goes out through here, with the security headers.
MHD_Result queueSecured(MHD_Connection *connection, unsigned status, MHD_Response *response)
{
    // These headers are added just before queuing, after a handler's own headers. The reference is
    // dropped right after queuing, so no caller may touch the response again.
    MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

// What one open connection has been doing, for the request deadline.
struct ConnectionRecord {
    // Which connection this record follows, so the reaper can tell closeStreams which streams to
    // end.
    MHD_Connection *connection = nullptr;
    // The socket the reaper polls or shuts down; -1 when the library gave no descriptor, and the
    // reaper then skips the record.
    int fd = -1;
    // Set when the connection opens and again as each request completes; the reaper measures
    // kRequestDeadline from here.
    Clock::time_point requestStart;
    // Set by openStream: a streaming connection is exempt from the deadline and is checked for
    // hang-up instead.
    bool streaming = false;
    bool shutDown = false;  // the reaper is done with it
};

// The client closed its end (a page reloaded or closed). A suspended stream's socket is not
// watched by the library, so without this look the stream would hold its place until the
// next write.
bool peerHungUp(int fd)
{
    // A timeout of 0 makes poll only look, never wait; POLLRDHUP is Linux-specific.
    pollfd end{fd, POLLRDHUP, 0};
    return poll(&end, 1, 0) > 0 && (end.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// One request from its first line to its answer.
struct PendingRequest {
    // Holds the raw target from the URI callback, query included, because keepEscaped leaves it
    // percent-encoded.
    std::string target;  // as sent, with the query
    // False until the first onRequest call has screened the headers.
    bool headComplete = false;
    // Latched once the body would pass the cap; later chunks are discarded and the request ends
    // with 413.
    bool bodyTooLarge = false;
    // Chosen by screen, so dispatch does not look up the route a second time.
    http::Handler *handler = nullptr;
    std::string body;
};

}  // namespace

// True only for a dotted IPv4 loopback address; "localhost" gives false.
bool HttpEndpoint::loopback() const
{
    return isLoopbackAddress(address);
}

// Is itself the EventStreams that CHttpServer::events() returns.
class CHttpServer::Impl : public http::EventStreams {
public:
    // One open event stream. It is owned by its libmicrohttpd response and freed in freeStream.
    struct Stream {
        Impl *server = nullptr;
        MHD_Connection *connection = nullptr;
        std::string topic;
        // Bytes not yet handed to the library; published messages are appended and readStream
        // drains it.
        std::string pending;
        // Mirrors whether the connection is suspended, so exactly one resume follows each suspend.
        bool suspended = false;
        // Once set, the next readStream ends the response with an error, which closes the
        // connection.
        bool closing = false;
    };

    bool start(const HttpEndpoint &endpoint, std::string &error);
    void stop();
    void publish(const std::string &topic, const std::string &event, const std::string &data) override;
    size_t openStreams() const override;

    // An exact path wins over any prefix; prefixes are tried in registration order and the first
    // one that matches wins.
    std::map<std::string, http::Handler *> exact;
    std::vector<std::pair<std::string, http::Handler *>> prefixes;
    HttpEndpoint endpoint;
    MHD_Daemon *daemon = nullptr;
    // The port actually bound, from getsockname, so a requested port 0 reports the one the kernel
    // chose.
    uint16_t port = 0;

private:
    static void *onRequestLine(void *self, const char *uri, MHD_Connection *connection);
    static size_t keepEscaped(void *, MHD_Connection *, char *text);
    static MHD_Result onRequest(void *self, MHD_Connection *connection, const char *url, const char *method,
                                const char *version, const char *upload, size_t *uploadSize, void **state);
    static void onCompleted(void *self, MHD_Connection *, void **state, MHD_RequestTerminationCode);
    static void onConnection(void *self, MHD_Connection *connection, void **context,
                             MHD_ConnectionNotificationCode code);
    static void onLog(void *self, const char *format, va_list arguments);
    static ssize_t readStream(void *stream, uint64_t, char *buffer, size_t max);
    static void freeStream(void *stream);

    bool loadTls(const HttpEndpoint &wanted, std::string &error);
    bool listenOn(const HttpEndpoint &wanted, const std::string &where, std::string &error);
    std::vector<MHD_OptionItem> daemonOptions(bool tls);
    const http::Response *screen(MHD_Connection *connection, PendingRequest &request, const char *version,
                                 http::Response &answer) const;
    MHD_Result dispatch(MHD_Connection *connection, PendingRequest &pending, const char *method);
    MHD_Result queue(MHD_Connection *connection, const http::Response &response);
    MHD_Result openStream(MHD_Connection *connection, const http::Response &response);
    http::Handler *handlerFor(const std::string &path) const;
    void reap();
    void pushToStreams(const std::string &topic, const std::string &message);
    void closeStreams(const std::set<MHD_Connection *> &connections);

    // Handed to the daemon, which closes it in MHD_stop_daemon.
    int listenFd_ = -1;
    // File contents read by loadTls; their data() pointers go to the daemon as NUL-terminated
    // in-memory certificate and key.
    std::string tlsKey_;
    std::string tlsCert_;
    // Recorded only while no daemon exists, for the error text of a failed start.
    std::string lastLibraryMessage_;

    // Guards connections_ and every ConnectionRecord, which both the library threads and the
    // reaper touch.
    mutable std::mutex connectionLock_;
    std::set<ConnectionRecord *> connections_;

    // Guards streams_, each Stream's fields and stopping_; readStream, publish, closeStreams and
    // stop all take it.
    mutable std::mutex streamLock_;
    std::condition_variable streamsGone_;
    std::set<Stream *> streams_;
    // Set by stop so that openStream refuses new streams with 503; start clears it.
    bool stopping_ = false;

    // Held by the reaper thread except while it waits, so reaperStop_ is seen at once.
    std::mutex reaperLock_;
    std::condition_variable reaperWake_;
    bool reaperStop_ = false;
    std::thread reaper_;
};

bool CHttpServer::Impl::start(const HttpEndpoint &wanted, std::string &error)
{
    endpoint = wanted;
    const std::string where = wanted.address + ":" + std::to_string(wanted.port);
    // TLS files are read before the socket exists, so a TLS failure leaves nothing to close.
    if (!loadTls(wanted, error) || !listenOn(wanted, where, error))
        return false;

    // Suspend/resume is what lets an idle stream leave the event loop; internal threads with epoll
    // serve all sockets.
    unsigned flags =
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (wanted.tls())
        flags |= MHD_USE_TLS;
    std::vector<MHD_OptionItem> options = daemonOptions(wanted.tls());
    {
        const std::lock_guard<std::mutex> guard(streamLock_);
        stopping_ = false;
    }
    // Port 0 here because the socket is already bound and passed in through
    // MHD_OPTION_LISTEN_SOCKET.
    daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, this, MHD_OPTION_ARRAY, options.data(),
                              MHD_OPTION_END);
    if (!daemon) {
        error = "cannot serve on " + where + ": " +
                (lastLibraryMessage_.empty() ? std::string("the server did not start") : lastLibraryMessage_);
        // The daemon did not take the socket, so it is closed here.
        close(listenFd_);
        listenFd_ = -1;
        port = 0;
        return false;
    }
    reaperStop_ = false;
    // Started only once the daemon runs, so stop can always join it when daemon is set.
    reaper_ = std::thread(&Impl::reap, this);
    return true;
}

bool CHttpServer::Impl::loadTls(const HttpEndpoint &wanted, std::string &error)
{
    if (!wanted.tls())
        return true;
    // Both files are read before asking whether the library supports TLS.
    if (!readFile(wanted.tlsCertFile, tlsCert_, error) || !readFile(wanted.tlsKeyFile, tlsKey_, error)) {
        error = "cannot read the TLS certificate or key: " + error;
        return false;
    }
    if (!MHD_is_feature_supported(MHD_FEATURE_TLS)) {
        error = "this libmicrohttpd has no TLS";
        return false;
    }
    return true;
}

// Bound here rather than by the library, so a failure names its cause.
bool CHttpServer::Impl::listenOn(const HttpEndpoint &wanted, const std::string &where, std::string &error)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wanted.port);
    if (inet_pton(AF_INET, wanted.address.c_str(), &address.sin_addr) != 1) {
        error = "cannot listen on " + where + ": not an IPv4 address";
        return false;
    }
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    // SO_REUSEADDR lets a restart bind the port while old connections linger in TIME_WAIT.
    if (listenFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listenFd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(listenFd_, kListenBacklog) != 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        if (listenFd_ >= 0)
            close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socklen_t length = sizeof address;
    // With port 0 requested, this reads back the port the kernel assigned.
    getsockname(listenFd_, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);
    return true;
}

std::vector<MHD_OptionItem> CHttpServer::Impl::daemonOptions(bool tls)
{
    // Integer values travel as intptr_t and pointers in the third field; the array must end with
    // MHD_OPTION_END.
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, listenFd_, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, kPollingThreads, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, kHardConnectionCap, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(kConnectionMemoryBytes), nullptr},
        // The library answers what it refuses itself, without the security headers: at 0
        // rather than 1, a request line with spaces in its target and an HTTP/1.1 request
        // without Host reach screen(), whose refusals carry them.
        {MHD_OPTION_STRICT_FOR_CLIENT, 0, nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, intptr_t(&onRequestLine), this},
        {MHD_OPTION_UNESCAPE_CALLBACK, intptr_t(&keepEscaped), this},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&onCompleted), this},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&onConnection), this},
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&onLog), this},
    };
    // The certificate and key strings must not change while the daemon runs.
    if (tls) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tlsCert_.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tlsKey_.data()});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    return options;
}

void CHttpServer::Impl::stop()
{
    if (!daemon)
        return;
    {
        // Suspended streams must be running again before the library may stop.
        std::unique_lock<std::mutex> guard(streamLock_);
        // Set under the same lock openStream checks, so no stream can open after this pass has
        // marked and resumed every existing one.
        stopping_ = true;
        for (Stream *stream : streams_) {
            stream->closing = true;
            if (stream->suspended) {
                stream->suspended = false;
                // A resumed stream calls readStream again, sees closing and ends, which leads to
                // freeStream.
                MHD_resume_connection(stream->connection);
            }
        }
        // freeStream notifies; after kStreamDrainBound, stop goes on even if some streams remain.
        streamsGone_.wait_for(guard, kStreamDrainBound, [this] { return streams_.empty(); });
    }
    {
        const std::lock_guard<std::mutex> guard(reaperLock_);
        // The reaper is joined before the daemon stops, so no keep-alive or socket shutdown runs
        // during teardown.
        reaperStop_ = true;
    }
    reaperWake_.notify_all();
    reaper_.join();
    MHD_stop_daemon(daemon);  // closes the listening socket too
    daemon = nullptr;
    // The daemon has closed it, so it is only forgotten here.
    listenFd_ = -1;
    port = 0;
}

// Runs once per request, before onRequest; the returned object arrives as *state in onRequest and
// onCompleted.
void *CHttpServer::Impl::onRequestLine(void *, const char *uri, MHD_Connection *)
{
    auto *pending = new PendingRequest;  // NOLINT(cppcoreguidelines-owning-memory): freed in onCompleted
    pending->target = uri ? uri : "";
    return pending;
}

// Returning the length unchanged leaves the text undecoded.
size_t CHttpServer::Impl::keepEscaped(void *, MHD_Connection *, char *text)
{
    // Paths and queries reach the routes as sent: "/metrics%00" is not "/metrics".
    return std::strlen(text);
}

void CHttpServer::Impl::onCompleted(void *self, MHD_Connection *connection, void **state,
                                    MHD_RequestTerminationCode)
{
    // Every PendingRequest from onRequestLine ends here, whether the request was answered or
    // aborted.
    delete static_cast<PendingRequest *>(*state);  // NOLINT(cppcoreguidelines-owning-memory)
    *state = nullptr;
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto &impl = *static_cast<Impl *>(self);
    if (info && info->socket_context) {
        const std::lock_guard<std::mutex> guard(impl.connectionLock_);
        // Restarts the deadline clock for the next request on a kept-alive connection.
        static_cast<ConnectionRecord *>(info->socket_context)->requestStart = Clock::now();
    }
}

// STARTED creates the record and stores it as the socket context; any other notification removes
// and deletes it.
void CHttpServer::Impl::onConnection(void *self, MHD_Connection *connection, void **context,
                                     MHD_ConnectionNotificationCode code)
{
    auto &impl = *static_cast<Impl *>(self);
    const std::lock_guard<std::mutex> guard(impl.connectionLock_);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *record = new ConnectionRecord;  // NOLINT(cppcoreguidelines-owning-memory): freed on CLOSED
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        record->connection = connection;
        record->fd = info ? info->connect_fd : -1;
        record->requestStart = Clock::now();
        impl.connections_.insert(record);
        *context = record;
    } else if (auto *record = static_cast<ConnectionRecord *>(*context)) {
        impl.connections_.erase(record);
        delete record;  // NOLINT(cppcoreguidelines-owning-memory)
        *context = nullptr;
    }
}

void CHttpServer::Impl::onLog(void *self, const char *format, va_list arguments)
{
    // Refused requests are reported here by the thousand under a flood: only the last
    // message is kept, for a start that fails.
    char text[512];
    // Messages longer than 511 characters are cut off.
    vsnprintf(text, sizeof text, format, arguments);
    auto &impl = *static_cast<Impl *>(self);
    // Only while no daemon exists, during start or after stop; messages from a running server are
    // dropped.
    if (!impl.daemon) {
        impl.lastLibraryMessage_ = text;
        // Trailing newlines and periods are stripped so the message reads inside start's error
        // sentence.
        while (!impl.lastLibraryMessage_.empty() &&
               (impl.lastLibraryMessage_.back() == '\n' || impl.lastLibraryMessage_.back() == '.'))
            impl.lastLibraryMessage_.pop_back();
    }
}

http::Handler *CHttpServer::Impl::handlerFor(const std::string &path) const
{
    if (const auto found = exact.find(path); found != exact.end())
        return found->second;
    for (const auto &[prefix, handler] : prefixes) {
        // The path must be strictly longer than the prefix: with "/device/" registered,
        // "/device/7" matches, but "/device/" itself does not.
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
            return handler;
    }
    return nullptr;
}

// The answer to a request refused before any handler sees it, or nullptr.
const http::Response *CHttpServer::Impl::screen(MHD_Connection *connection, PendingRequest &pending,
                                                const char *version, http::Response &answer) const
{
    // The checks run in order: load, target form, Host, route, then Content-Length; the first
    // refusal wins.
    const MHD_DaemonInfo *load = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    if (load && load->num_connections > kConnectionCap)
        return &(answer = plainAnswer(kStatusUnavailable, "Service Unavailable: too many connections"));
    // Origin form only: no absolute URI, no "*", nothing a path cannot hold.
    const std::string &target = pending.target;
    // Rejects spaces, control bytes and any byte above 0x7e, so "/a b" or a UTF-8 path gets 400.
    const bool plainBytes = std::all_of(target.begin(), target.end(), [](char c) {
        return (unsigned char)c > 0x20 && (unsigned char)c < 0x7f;
    });
    if (target.empty() || target.front() != '/' || !plainBytes || target.find('#') != std::string::npos)
        return &(answer = plainAnswer(kStatusBadRequest, "Bad Request"));
    const char *host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    // HTTP/1.0 clients may leave the Host out; later ones must name it.
    if (!host && version && std::strcmp(version, MHD_HTTP_VERSION_1_0) != 0)
        return &(answer = plainAnswer(kStatusBadRequest, "Bad Request: a Host header is required"));
    if (host) {
        HostPolicy policy{endpoint.address, {}, port, endpoint.hostNames};
        const MHD_ConnectionInfo *info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (info && getsockname(info->connect_fd, reinterpret_cast<sockaddr *>(&local), &length) == 0)
            policy.localAddress = addressText(reinterpret_cast<const sockaddr *>(&local));
        if (!policy.allows(host))
            return &(answer = plainAnswer(kStatusBadRequest,
                                          "Bad Request: this server does not answer to that Host"));
    }
    // Routing uses the path without the query: "/metrics?x=1" is looked up as "/metrics".
    pending.handler = handlerFor(target.substr(0, target.find('?')));
    if (!pending.handler)
        return &(answer = plainAnswer(kStatusNotFound, "Not Found"));
    const char *length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // Example: "20000" exceeds 16384 and gets 413 before the body is read. A non-numeric value
    // parses as 0 and passes here; onRequest still caps the body.
    if (length && std::strtoull(length, nullptr, 10) > http::kMaxRequestBodyBytes)
        return &(answer = plainAnswer(kStatusPayloadTooLarge, "Payload Too Large"));
    return nullptr;
}

// libmicrohttpd calls this once after the headers, once for each body chunk, and last with
// *uploadSize at 0.
MHD_Result CHttpServer::Impl::onRequest(void *self, MHD_Connection *connection, const char *,
                                        const char *method, const char *version, const char *upload,
                                        size_t *uploadSize, void **state)
{
    auto &impl = *static_cast<Impl *>(self);
    auto *pending = static_cast<PendingRequest *>(*state);
    // Without a PendingRequest the connection is closed with no answer.
    if (!pending)
        return MHD_NO;
    if (!pending->headComplete) {
        pending->headComplete = true;
        http::Response answer;
        if (const http::Response *refusal = impl.screen(connection, *pending, version, answer))
            return impl.queue(connection, *refusal);
        // Returning MHD_YES without queuing an answer asks the library for the body.
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        // Example: 10000 bytes held plus an 8000-byte chunk is over 16384, so the chunk is dropped
        // and bodyTooLarge is set.
        if (pending->body.size() + *uploadSize > http::kMaxRequestBodyBytes)
            pending->bodyTooLarge = true;
        else
            pending->body.append(upload, *uploadSize);
        *uploadSize = 0;
        // Setting *uploadSize to 0 marks the chunk consumed. An oversized body is still read in
        // full before the 413 goes out.
        return MHD_YES;
    }
    if (pending->bodyTooLarge)
        return impl.queue(connection, plainAnswer(kStatusPayloadTooLarge, "Payload Too Large"));
    return impl.dispatch(connection, *pending, method);
}

MHD_Result CHttpServer::Impl::dispatch(MHD_Connection *connection, PendingRequest &pending,
                                       const char *method)
{
    http::Request request;
    request.method = method;
    const size_t question = pending.target.find('?');
    request.path = pending.target.substr(0, question);
    if (question != std::string::npos)
        request.query = pending.target.substr(question + 1);
    // Headers are copied in arrival order, duplicates kept; findHeader returns the first one.
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void *headers, MHD_ValueKind, const char *key, const char *value) {
            static_cast<http::HeaderList *>(headers)->emplace_back(key ? key : "", value ? value : "");
            return MHD_YES;
        },
        &request.headers);
    // Moved, since the PendingRequest is freed after this request anyway.
    request.body = std::move(pending.body);
    const MHD_ConnectionInfo *client =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    request.clientAddress = addressText(client ? client->client_addr : nullptr);
    request.tls = endpoint.tls();
    // Commands are offered on a TLS endpoint or a loopback address only.
    request.commandsAllowed = endpoint.tls() || endpoint.loopback();
    http::Response response;
    try {
        response = pending.handler->handle(request);
    } catch (const std::exception &) {  // out of memory, most likely: this request fails, not the server
        // Only std::exception is caught; the handler's partial response is replaced by a 500.
        response = plainAnswer(kStatusServerError, "Internal Server Error");
    }
    if (response.eventStream)
        return openStream(connection, response);
    return queue(connection, response);
}

MHD_Result CHttpServer::Impl::queue(MHD_Connection *connection, const http::Response &answer)
{
    // MHD_RESPMEM_MUST_COPY makes the library keep its own copy, so answer may go away once this
    // returns.
    MHD_Response *response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char *>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    bool cacheControl = false;
    for (const auto &[name, value] : answer.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
        // The match ignores case; without a Cache-Control header from the handler, no-store is
        // added.
        cacheControl = cacheControl || strcasecmp(name.c_str(), "Cache-Control") == 0;
    }
    if (!cacheControl)
        MHD_add_response_header(response, "Cache-Control", "no-store");
    return queueSecured(connection, unsigned(answer.status), response);
}

MHD_Result CHttpServer::Impl::openStream(MHD_Connection *connection, const http::Response &answer)
{
    auto *stream = new Stream;  // NOLINT(cppcoreguidelines-owning-memory): freed in freeStream
    stream->server = this;
    stream->connection = connection;
    stream->topic = answer.streamTopic;
    stream->pending = answer.body;
    {
        const std::lock_guard<std::mutex> guard(streamLock_);
        // Checked under streamLock_, the lock stop takes before marking streams, so a late stream
        // gets 503 instead of outliving the drain.
        if (stopping_) {
            delete stream;  // NOLINT(cppcoreguidelines-owning-memory)
            return queue(connection, plainAnswer(kStatusUnavailable, "Service Unavailable"));
        }
        streams_.insert(stream);
    }
    // Unknown size and a block size of kStreamBacklogBytes, so one readStream call can take the
    // whole backlog.
    MHD_Response *response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBacklogBytes,
                                                               &readStream, stream, &freeStream);
    if (!response) {
        // Removes the stream from streams_ again and deletes it.
        freeStream(stream);
        return MHD_NO;
    }
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info && info->socket_context) {
        const std::lock_guard<std::mutex> guard(connectionLock_);
        // Exempts the connection from the request deadline; the reaper now watches it for hang-up.
        static_cast<ConnectionRecord *>(info->socket_context)->streaming = true;
    }
    for (const auto &[name, value] : answer.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    MHD_add_response_header(response, "Content-Type", "text/event-stream");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    return queueSecured(connection, unsigned(answer.status), response);
}

ssize_t CHttpServer::Impl::readStream(void *opaque, uint64_t, char *buffer, size_t max)
{
    auto *stream = static_cast<Stream *>(opaque);
    const std::lock_guard<std::mutex> guard(stream->server->streamLock_);
    if (stream->closing)
        return MHD_CONTENT_READER_END_WITH_ERROR;
    if (stream->pending.empty()) {
        // Nothing to send: the connection leaves the event loop until publish resumes it.
        stream->suspended = true;
        // Returning 0 after suspending keeps the response open; pushToStreams, closeStreams or
        // stop resumes it.
        MHD_suspend_connection(stream->connection);
        return 0;
    }
    // Takes at most max bytes; the rest stays in pending for the next call.
    const size_t n = std::min(max, stream->pending.size());
    std::copy_n(stream->pending.data(), n, buffer);
    stream->pending.erase(0, n);
    return ssize_t(n);
}

// Called by the library when the stream's response is destroyed, and by openStream when creating
// the response fails.
void CHttpServer::Impl::freeStream(void *opaque)
{
    auto *stream = static_cast<Stream *>(opaque);
    Impl &impl = *stream->server;
    {
        const std::lock_guard<std::mutex> guard(impl.streamLock_);
        impl.streams_.erase(stream);
        delete stream;  // NOLINT(cppcoreguidelines-owning-memory)
    }
    // Notified outside the lock; stop waits on this until streams_ is empty.
    impl.streamsGone_.notify_all();
}

void CHttpServer::Impl::publish(const std::string &topic, const std::string &event, const std::string &data)
{
    // formatServerSentEvent builds the wire text, so pushToStreams only has to route and queue it.
    pushToStreams(topic, formatServerSentEvent(event, data));
}

void CHttpServer::Impl::pushToStreams(const std::string &topic, const std::string &message)
{
    const std::lock_guard<std::mutex> guard(streamLock_);
    for (Stream *stream : streams_) {
        // An empty topic on either side matches: a publish to "device" reaches streams on "device"
        // and on "", not on "other".
        if (!topic.empty() && !stream->topic.empty() && stream->topic != topic)
            continue;
        // Example: 250 KiB pending plus a 10 KiB message passes 256 KiB, so the message is dropped
        // and the stream is marked to close.
        if (stream->pending.size() + message.size() > kStreamBacklogBytes)
            stream->closing = true;
        else
            stream->pending += message;
        // Resumed even when closing, so readStream runs and ends the stream.
        if (stream->suspended) {
            stream->suspended = false;
            MHD_resume_connection(stream->connection);
        }
    }
}

// Marks the streams on the given connections to close and wakes any that are suspended.
void CHttpServer::Impl::closeStreams(const std::set<MHD_Connection *> &connections)
{
    const std::lock_guard<std::mutex> guard(streamLock_);
    for (Stream *stream : streams_) {
        if (!connections.contains(stream->connection))
            continue;
        stream->closing = true;
        if (stream->suspended) {
            stream->suspended = false;
            MHD_resume_connection(stream->connection);
        }
    }
}

size_t CHttpServer::Impl::openStreams() const
{
    const std::lock_guard<std::mutex> guard(streamLock_);
    return streams_.size();
}

void CHttpServer::Impl::reap()
{
    // Keep-alives go out every 15 s, checked on each 250 ms wake.
    auto nextKeepAlive = Clock::now() + kStreamKeepAlive;
    std::unique_lock<std::mutex> wake(reaperLock_);
    // Wakes every kReaperPeriod, and at once when stop sets reaperStop_ and notifies.
    while (!reaperWake_.wait_for(wake, kReaperPeriod, [this] { return reaperStop_; })) {
        const auto now = Clock::now();
        std::set<MHD_Connection *> hungUp;
        {
            // Shutting the socket down makes the library see the end of the stream and
            // close the connection itself; its descriptor stays its own to close.
            const std::lock_guard<std::mutex> guard(connectionLock_);
            for (ConnectionRecord *record : connections_) {
                if (record->shutDown || record->fd < 0)
                    continue;
                // Streams are checked only for hang-up and other connections only for the
                // deadline; shutDown keeps each record from being acted on twice.
                if (record->streaming && peerHungUp(record->fd)) {
                    hungUp.insert(record->connection);
                    record->shutDown = true;
                } else if (!record->streaming && now - record->requestStart > kRequestDeadline) {
                    // Both directions are shut down, so the library sees the end and closes the
                    // connection; the descriptor itself stays open until then.
                    shutdown(record->fd, SHUT_RDWR);
                    record->shutDown = true;
                }
            }
        }
        if (!hungUp.empty())
            closeStreams(hungUp);
        if (now >= nextKeepAlive) {
            nextKeepAlive = now + kStreamKeepAlive;
            // The empty topic reaches every stream, suspended ones included, since pushToStreams
            // resumes them.
            pushToStreams({}, kStreamKeepAliveText);
        }
    }
}

CHttpServer::CHttpServer() : impl_(std::make_unique<Impl>())
{
}

CHttpServer::~CHttpServer()
{
    // Stops the daemon, streams and reaper, so no handler or stream outlives the server.
    stop();
}

void CHttpServer::route(const std::string &path, http::Handler &handler)
{
    // A second route for the same path replaces the first.
    impl_->exact[path] = &handler;
}

void CHttpServer::routePrefix(const std::string &prefix, http::Handler &handler)
{
    // Appended, so an earlier prefix wins over a later one that also matches.
    impl_->prefixes.emplace_back(prefix, &handler);
}

bool CHttpServer::start(const HttpEndpoint &endpoint, std::string &error)
{
    // A second start while one daemon runs is refused, and the running server is left untouched.
    if (impl_->daemon) {
        error = "the HTTP server is already running";
        return false;
    }
    return impl_->start(endpoint, error);
}

void CHttpServer::stop()
{
    impl_->stop();
}

uint16_t CHttpServer::port() const
{
    // 0 when the server is not running.
    return impl_->port;
}

bool CHttpServer::running() const
{
    return impl_->daemon != nullptr;
}

http::EventStreams &CHttpServer::events()
{
    // Valid for the lifetime of this CHttpServer; publishing when no streams are open does
    // nothing.
    return *impl_;
}

// The locator's HTTP server against hostile clients on loopback: the wall time of one
// scrape while other clients hold connections (idle, slow headers, trickled bodies,
// reconnecting floods), beside a scrape with nobody else connected; then a scrape while
// 50 event streams stay open, each fed an event a second.
#include "../qscrt_core/stopwatch.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/metrics/metrics_server.h"
#include "tests/lanlocator_metrics/hostile_clients.h"
#include "tests/lanlocator_metrics/http_test_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using httptest::HostileKind;

constexpr double kHostileGoalSeconds = 1.0;
constexpr double kStreamScrapeGoalMs = 5.0;
constexpr int kOpenStreams = 50;
constexpr int kStreamScrapes = 20;
constexpr auto kStreamPeriod = 1s;
constexpr auto kScrapeGiveUp = 30s;
constexpr auto kConnectBound = 10s;
constexpr int kFloorRounds = 20;
constexpr int kCounts[] = {2, 8, 32};
constexpr HostileKind kKinds[] = {HostileKind::Idle, HostileKind::SlowHeaders, HostileKind::TrickledBody,
                                  HostileKind::Flood};

// Wall seconds of one scrape; kScrapeGiveUp when none came.
double timedScrape(uint16_t port)
{
    const Stopwatch clock(Stopwatch::wall);
    const std::string raw = httptest::exchange(
        port, "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
        std::chrono::duration_cast<std::chrono::milliseconds>(kScrapeGiveUp));
    const double seconds = clock.seconds();
    return httptest::parseReply(raw).status == 200 ? seconds : double(kScrapeGiveUp.count());
}

// Marks a figure where no answer came before the bench gave up (the server before this
// one: 5 s with 2 idle clients, 20 s with 8, none in 30 s with 32 or with trickled bodies).
const char *gaveUp(double seconds)
{
    return seconds >= double(kScrapeGiveUp.count()) ? "no answer in " : "";
}

void startServer(CMetricsServer &server)
{
    std::string error;
    if (!server.start(MetricsEndpoint{}, error))
        throw std::runtime_error(error);
}

double floorSeconds(const CDeviceManager &manager)
{
    CMetricsServer server(manager);
    startServer(server);
    std::vector<double> rounds;
    for (int i = 0; i < kFloorRounds; ++i)
        rounds.push_back(timedScrape(server.port()));
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// One scrape while `count` clients of each kind in kinds hold the server; a fresh server
// each time, so one row's leftovers do not weigh on the next.
double underSiege(const CDeviceManager &manager, const std::vector<HostileKind> &kinds, int count)
{
    CMetricsServer server(manager);
    startServer(server);
    std::vector<std::unique_ptr<httptest::CHostileClients>> clients;
    for (HostileKind kind : kinds) {
        clients.push_back(std::make_unique<httptest::CHostileClients>(server.port(), kind, count));
        if (!clients.back()->waitConnected(kConnectBound))
            throw std::runtime_error("the hostile clients could not connect");
    }
    return timedScrape(server.port());
}

// Opens an event stream on every request.
class StreamOpener : public http::Handler {
public:
    http::Response handle(const http::Request &) override
    {
        http::Response response;
        response.eventStream = true;
        return response;
    }
};

// A connection that asked for an event stream and reads whatever comes, as a page does.
class StreamClient {
public:
    explicit StreamClient(uint16_t port) : port_(port), thread_(&StreamClient::run, this) {}
    ~StreamClient()
    {
        stop_ = true;
        thread_.join();
    }
    StreamClient(const StreamClient &) = delete;
    StreamClient &operator=(const StreamClient &) = delete;

private:
    void run()
    {
        const std::string request =
            "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
        const int fd = httptest::connectLoopback(port_);
        (void)!send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char sink[4096];
        while (!stop_) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 100) > 0 && recv(fd, sink, sizeof sink, 0) <= 0)
                break;
        }
        close(fd);
    }

    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The median scrape while kOpenStreams pages hold their streams and an event reaches all
// of them every second.
double scrapeBesideStreams(const CDeviceManager &manager)
{
    CMetricsServer server(manager);
    StreamOpener opener;
    server.http().route("/events", opener);
    startServer(server);
    std::vector<std::unique_ptr<StreamClient>> pages;
    for (int i = 0; i < kOpenStreams; ++i)
        pages.push_back(std::make_unique<StreamClient>(server.port()));
    const auto bound = std::chrono::steady_clock::now() + kConnectBound;
    while (server.http().events().openStreams() < size_t(kOpenStreams)) {
        if (std::chrono::steady_clock::now() > bound)
            throw std::runtime_error("the event streams did not open");
        std::this_thread::sleep_for(10ms);
    }
    std::vector<double> rounds;
    for (int i = 0; i < kStreamScrapes; ++i) {
        server.http().events().publish("", "state", R"({"id":"E314012D","state":4})");
        rounds.push_back(timedScrape(server.port()));
        std::this_thread::sleep_for(kStreamPeriod);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

}  // namespace

int main()
try {
    CDeviceManager manager;  // never started: an empty fleet, the server alone is measured
    const double floor = floorSeconds(manager);
    std::printf("HTTP server: a scrape with no other client (floor): %.2f ms\n", floor * 1e3);
    bool met = true;
    double worst = 0;
    for (HostileKind kind : kKinds) {
        for (int count : kCounts) {
            const double seconds = underSiege(manager, {kind}, count);
            worst = std::max(worst, seconds);
            std::printf("  a scrape while %2d %-13s clients hold connections: %s%9.2f ms  (%.0fx floor)\n",
                        count, httptest::hostileKindName(kind), gaveUp(seconds), seconds * 1e3,
                        seconds / floor);
        }
    }
    const double mixed = underSiege(
        manager, {HostileKind::Idle, HostileKind::SlowHeaders, HostileKind::TrickledBody, HostileKind::Flood},
        8);
    worst = std::max(worst, mixed);
    met = met && worst <= kHostileGoalSeconds;
    const double besideStreams = scrapeBesideStreams(manager);
    const bool streamsMet = besideStreams * 1e3 <= kStreamScrapeGoalMs;
    met = met && streamsMet;
    std::printf(
        "  a scrape while 32 mixed hostile clients hold connections: %s%.3f s  (goal <= %.1f s: %s)\n",
        gaveUp(mixed), mixed, kHostileGoalSeconds, worst <= kHostileGoalSeconds ? "met" : "NOT met");
    std::printf("  a scrape a second while %d event streams are open (median of %d): %.2f ms  (%.1fx floor; "
                "goal <= %.0f ms: %s)\n",
                kOpenStreams, kStreamScrapes, besideStreams * 1e3, besideStreams / floor, kStreamScrapeGoalMs,
                streamsMet ? "met" : "NOT met");
    std::printf("\nGoals %s.\n", met ? "met" : "NOT met");
    return 0;
} catch (const std::exception &e) {
    std::fprintf(stderr, "bench_http_server: %s\n", e.what());
    return 1;
}

// The locator's HTTP server against hostile clients on loopback: the wall time of one
// scrape while other clients hold connections (idle, slow headers, trickled bodies,
// reconnecting floods), beside a scrape with nobody else connected; then a scrape while
// 50 event streams stay open.
#include "../qscrt_core/stopwatch.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/metrics/metrics_server.h"
#include "tests/lanlocator_metrics/hostile_clients.h"
#include "tests/lanlocator_metrics/http_test_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using httptest::HostileKind;

constexpr double kHostileGoalSeconds = 1.0;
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

// Marks a figure where no answer came before the bench gave up.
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
            std::printf("  a scrape while %2d %-13s clients hold connections: %s%8.3f s  (%.0fx floor)\n",
                        count, httptest::hostileKindName(kind), gaveUp(seconds), seconds, seconds / floor);
        }
    }
    const double mixed = underSiege(
        manager, {HostileKind::Idle, HostileKind::SlowHeaders, HostileKind::TrickledBody, HostileKind::Flood},
        8);
    worst = std::max(worst, mixed);
    met = met && worst <= kHostileGoalSeconds;
    std::printf(
        "  a scrape while 32 mixed hostile clients hold connections: %s%.3f s  (goal <= %.1f s: %s)\n",
        gaveUp(mixed), mixed, kHostileGoalSeconds, worst <= kHostileGoalSeconds ? "met" : "NOT met");
    std::printf("\nGoals %s.\n", met ? "met" : "NOT met");
    return 0;
} catch (const std::exception &e) {
    std::fprintf(stderr, "bench_http_server: %s\n", e.what());
    return 1;
}

// The web pages at full size. In this process: "/" for 256 devices as the server answers
// it, beside the record copies it starts from and the /devices document of the same fleet
// (the floor and the peer, measured in this run), and the bytes a browser loads for it.
// Then the figures of the running locator, which need a browser and many clients, from
// web_live_figures.py.
#include "../qscrt_core/stopwatch.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/metrics/metrics_server.h"
#include "lanlocator/web/device_summary.h"
#include "lanlocator/web/web_assets.h"
#include "lanlocator/web/web_pages.h"
#include "platform/program_dir.h"
#include "tests/lanlocator_devices/device_test_support.h"
#include "tests/lanlocator_metrics/fleet_events.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned kDevices = 256;
constexpr unsigned kFirstFactoryNumber = 1000;
constexpr int kRounds = 300;
constexpr double kPageGoalMs = 2.0;
constexpr size_t kBytesGoal = 100 * 1024;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

template <class Work>
double medianMs(Work work)
{
    std::vector<double> runs;
    for (int i = 0; i < kRounds; ++i) {
        const Stopwatch watch(Stopwatch::threadCpu);
        work();
        runs.push_back(watch.seconds() * 1e3);
    }
    return median(runs);
}

void benchInProcess(bool &met)
{
    const devicetest::TempDir dir;
    devicetest::loadEnglishBundle();
    auto *manager = new CDeviceManager;
    manager->setWorkDirectory(dir.path().string());
    for (unsigned d = 0; d < kDevices; ++d) {
        if (!metricstest::addReportingDevice(
                *manager, "Узел " + std::to_string(d) + (d % 2 ? " <\"a\">" : " <\"b\">"),
                kFirstFactoryNumber + d, htonl(INADDR_LOOPBACK + d), htonl(INADDR_LOOPBACK + d)))
            break;
    }
    web::CWebPages pages(
        *manager, web::CPageTexts::discover(platform::programDirectory()),
        [](std::string_view, std::string_view) { return false; }, nullptr);
    CMetricsServer metrics(*manager);
    http::Request request;
    request.method = "GET";
    request.path = "/";
    request.clientAddress = "127.0.0.1";
    request.headers.emplace_back("Accept-Language", "en");
    const double copyMs = medianMs([&] { web::summarizeFleet(*manager); });
    const double devicesMs = medianMs([&] { metrics.devicesJson(); });
    const double pageMs = medianMs([&] { pages.handle(request); });
    const size_t html = pages.handle(request).body.size();
    size_t assets = 0;
    for (const web::WebAsset &a : web::webAssets())
        assets += a.body.size();

    std::printf("\"/\" with %u devices in the server (thread CPU, median of %d)\n\n", kDevices, kRounds);
    std::printf("| measure | figure | goal |\n|---|---|---|\n");
    std::printf("| floor: copy of the 256 records under their locks | %.3f ms | |\n", copyMs);
    std::printf("| peer: /devices of the same fleet | %.3f ms | |\n", devicesMs);
    std::printf("| \"/\" as the server answers it | %.3f ms (%.1f x the floor) | <= %.1f ms |\n", pageMs,
                pageMs / copyMs, kPageGoalMs);
    std::printf("| HTML + CSS + JS of \"/\", uncompressed | %zu + %zu = %zu bytes | <= %zu bytes |\n\n", html,
                assets, html + assets, kBytesGoal);
    met = met && pageMs <= kPageGoalMs && html + assets <= kBytesGoal;
    delete manager;
}

// The figures of the running locator come from a script that drives it, chromium and the
// event-stream clients; it prints its own table and exits 0 when its goals are met.
void benchLive(bool &met)
{
    const std::string command =
        std::string("/usr/bin/python3 ") + QV_WEB_LIVE_BENCH + " " + platform::programDirectory();
    std::fflush(stdout);
    const int status = std::system(command.c_str());
    met = met && status == 0;
}

}  // namespace

int main()
{
    bool met = true;
    benchInProcess(met);
    benchLive(met);
    std::printf("%s\n", met ? "All goals met." : "Some goals not met.");
    return 0;
}

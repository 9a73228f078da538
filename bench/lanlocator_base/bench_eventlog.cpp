// Cost of the device layer's event-log writes: composing a line from a bundle text (typed
// printf, time stamp), storing it in the 1000-line ring, appending it to the autolog file;
// and typed formatting against the C library's snprintf for the same value text.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "lanlocator/eventlog/event_log.h"
#include "lanlocator/resources/locale_catalog.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/resources/text_format.h"

namespace {

constexpr int kLines = 200000;
constexpr int kAutologLines = 20000;
constexpr int kFormats = 1000000;
// 256 devices writing a few lines a second need a few thousand lines a second; the goal
// leaves the device thread idle nearly all the time.
constexpr double kLineGoalPerSecond = 200000;
constexpr double kFormatGoalRatio = 3.0;  // typed formatting at most 3x snprintf

template <class F>
double perSecond(int count, F &&body)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        body(i);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return count / elapsed.count();
}

std::string programDirectory()
{
    return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

}  // namespace

int main()
{
    resources::CLocaleCatalog catalog;
    catalog.setUserLanguage(0x0409);
    if (!catalog.discover(programDirectory())) {
        std::printf("no locale bundle next to the program\n");
        return 1;
    }
    namespace ids = resources::ids;

    eventlog::CEventLog log;
    const double messages = perSecond(kLines, [&](int i) {
        log.addMessage(ids::kLogCommandAccepted, "RebootInNormalMode", static_cast<unsigned>(i));
    });

    const auto dir =
        std::filesystem::temp_directory_path() / ("bench_eventlog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    eventlog::CEventLog autologged;
    autologged.setDirectory(dir.string());
    autologged.setName("Node");
    autologged.setAutolog(true);
    const double appended =
        perSecond(kAutologLines, [&](int) { autologged.addMessage(ids::kLogStateChanged, "Online"); });
    std::filesystem::remove_all(dir);

    size_t sink = 0;
    const double typed = perSecond(kFormats, [&](int i) {
        sink +=
            resources::formatText("%01X.%01X.%02X.%04X", {1u, 2u, static_cast<unsigned>(i & 0xFF), 0x1234u})
                .size();
    });
    const double libc = perSecond(kFormats, [&](int i) {
        char text[32];
        sink += static_cast<size_t>(
            std::snprintf(text, sizeof text, "%01X.%01X.%02X.%04X", 1u, 2u, i & 0xFF, 0x1234u));
    });

    std::printf("| measure | result | comparison | goal |\n|---|---|---|---|\n");
    std::printf(
        "| event-log line from bundle text (ring full after 1000) | %.0f lines/s | | >= %.0f lines/s %s |\n",
        messages, kLineGoalPerSecond, messages >= kLineGoalPerSecond ? "(met)" : "(MISSED)");
    std::printf("| same with autolog file append | %.0f lines/s | %.1fx slower than in memory | |\n",
                appended, messages / appended);
    std::printf("| typed format \"%%01X.%%01X.%%02X.%%04X\" | %.0f /s | snprintf %.0f /s (%.2fx) | <= %.1fx "
                "snprintf %s |\n",
                typed, libc, libc / typed, kFormatGoalRatio,
                libc / typed <= kFormatGoalRatio ? "(met)" : "(MISSED)");
    std::printf("\n(checksum %zu)\n", sink % 10);
    return 0;
}

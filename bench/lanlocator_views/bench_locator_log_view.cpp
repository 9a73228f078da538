// The event-log pane with a full ring (1000 lines): what one new line costs the UI thread
// (rows moved, re-measured and the visible ones drawn from the ring), one line at a time
// and in bursts, beside a list widget that keeps a copy of every line.
#include <QApplication>
#include <QListView>
#include <QListWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "lanlocator/devices/device_record.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/views/device_log_view.h"
#include "lanlocator/views/device_notify_message.h"
#include "platform/program_dir.h"

namespace {

constexpr int kSingleLines = 300;
constexpr int kBursts = 10;
constexpr int kBurstLines = 50;
// A device can report a few lines a second; a line must never cost a visible stall.
constexpr double kGoalMsPerLine = 5.0;
const QRect kPane(0, 0, 640, 360);

using Clock = std::chrono::steady_clock;

std::string typicalLine(int i)
{
    return "IThe device accepted the command RebootInNormalMode and should be back within " +
           std::to_string(i % 60) + " s.";
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Adds lines `count` at a time and lets the UI thread catch up after each group.
double msPerLine(const std::function<void(int)> &add, int groups, int perGroup)
{
    int n = 0;
    const auto start = Clock::now();
    for (int g = 0; g < groups; ++g) {
        for (int i = 0; i < perGroup; ++i)
            add(n++);
        QApplication::processEvents();
    }
    return msSince(start) / n;
}

}  // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    resources::setCurrentModule(
        resources::CResourceModule::load(platform::programDirectory() + "/locales/lanlocator-en.so"));

    CDeviceRecord record(nullptr);
    const int capacity = static_cast<int>(eventlog::CEventLog::kCapacity);
    for (int i = 0; i < capacity; ++i)
        record.eventLog.addText(typicalLine(i));
    CDeviceLogView view;
    if (!view.create(nullptr, CDeviceLogView::kWindowId, kPane))
        return 1;
    view.handle()->show();
    sendDeviceNotify(&view, DN_SELECTED, &record);
    QApplication::processEvents();
    const auto addToLog = [&](int i) { record.eventLog.addText(typicalLine(i)); };
    const double single = msPerLine(addToLog, kSingleLines, 1);
    const double burst = msPerLine(addToLog, kBursts, kBurstLines);
    const bool following = view.selectedItem() == capacity - 1;
    view.destroyWindow();

    // The comparison: every line copied into a word-wrapping list widget, the oldest removed.
    QListWidget copies;
    copies.setGeometry(kPane);
    copies.setWordWrap(true);
    for (int i = 0; i < capacity; ++i)
        copies.addItem(QString::fromStdString(typicalLine(i)));
    copies.show();
    QApplication::processEvents();
    const auto addCopy = [&](int i) {
        delete copies.takeItem(0);
        copies.addItem(QString::fromStdString(typicalLine(i)));
        copies.setCurrentRow(copies.count() - 1);
    };
    const double copySingle = msPerLine(addCopy, kSingleLines, 1);
    const double copyBurst = msPerLine(addCopy, kBursts, kBurstLines);

    std::printf("## Event-log pane, full ring of %d lines (%dx%d, offscreen)\n\n", capacity, kPane.width(),
                kPane.height());
    std::printf("| case | log pane (no copies), ms/line | list widget with copies, ms/line | goal "
                "|\n|---|---|---|---|\n");
    std::printf("| one line, then the UI catches up (x%d) | %.3f | %.3f | < %.1f |\n", kSingleLines, single,
                copySingle, kGoalMsPerLine);
    std::printf("| bursts of %d lines (x%d) | %.3f | %.3f | < %.1f |\n", kBurstLines, kBursts, burst,
                copyBurst, kGoalMsPerLine);
    std::printf("\nStill following the last line after %d new lines: %s\n",
                kSingleLines + kBursts * kBurstLines, following ? "yes" : "NO");
    return following && single < kGoalMsPerLine && burst < kGoalMsPerLine ? 0 : 1;
}

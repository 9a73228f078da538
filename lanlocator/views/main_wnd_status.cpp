// The main window's status bar: the current device's state, address and mode.
#include "lanlocator/views/main_wnd.h"

#include <QFontMetrics>
#include <QStatusBar>

#include "lanlocator/devices/device_record.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/framework/x_status_bar.h"
#include "platform/tick_count.h"
#include "qscrt/inet_addr.h"

namespace {

constexpr int kOnePartEdge = 3800;
const std::vector<int> kThreePartEdges{300, 400, 3800};
constexpr uint32_t kSecondsLeftText = 107;
constexpr uint32_t kModeLabel = 277;
constexpr int kMsPerSecond = 1000;
// Beside the text: the part's margins and spacing, the bar's own and its size grip.
constexpr int kLastPartSlack = 40;

uint32_t stateText(int state)
{
    static constexpr uint32_t kTexts[] = {296, 302, 297, 299, 298, 300, 301};
    return state >= 0 && state < 7 ? kTexts[state] : 295;
}

uint32_t modeText(uint32_t mode)
{
    switch (mode) {
    case 1:
        return 278;
    case 3:
        return 279;
    case 4:
        return 280;
    default:
        return 281;
    }
}

// Signed difference of tick counts, so the wrap of the counter does no harm.
uint32_t secondsLeft(uint32_t deadline)
{
    const auto left = static_cast<int32_t>(deadline - platform::tickCount());
    return left > 0 ? static_cast<uint32_t>((left + kMsPerSecond - 1) / kMsPerSecond) : 0;
}

}  // namespace

int CMainWnd::statusBarWidthWanted() const
{
    const XStatusBar *bar = statusBar();
    if (!bar || !bar->handle())
        return 0;
    const QFontMetrics metrics(bar->handle()->font());
    const QString label = xres::loadString(kModeLabel, module_) + ": ";
    int widest = 0;
    for (uint32_t mode : {1u, 3u, 4u, 0u})
        widest =
            std::max(widest, metrics.horizontalAdvance(label + xres::loadString(modeText(mode), module_)));
    return kThreePartEdges[1] + widest + kLastPartSlack;
}

void CMainWnd::showDeviceStatus()
{
    XStatusBar *bar = statusBar();
    if (!bar)
        return;
    if (!current_) {
        bar->setSimple(true);
        bar->setSimpleText(QString());
        return;
    }
    int state;
    bool pending;
    bool deadlineKnown;
    uint32_t deadline;
    uint32_t address;
    uint32_t mode;
    {
        std::lock_guard<std::recursive_mutex> lock(current_->lock);
        state = current_->state;
        pending = current_->pendingCommand != nullptr;
        deadline = current_->commandDeadline;
        deadlineKnown = current_->commandDeadlineKnown;
        address = current_->lastAddress;
        mode = current_->reported.deviceMode;
    }
    const bool online = state >= kStateOnline;
    // The parts are rebuilt only when their number changes: devices report every second.
    const int parts = online ? static_cast<int>(kThreePartEdges.size()) : 1;
    if (bar->partCount() != parts)
        bar->setParts(online ? kThreePartEdges : std::vector<int>{kOnePartEdge});
    if (bar->isSimple())
        bar->setSimple(false);
    bar->setIcon(0, online ? iconConnected_ : iconDisconnected_);
    QString text = xres::loadString(stateText(state), module_);
    // Until the device has accepted the command its deadline is not known: no time is shown.
    if (pending && online && deadlineKnown)
        text += xres::formatString(kSecondsLeftText, secondsLeft(deadline));
    bar->setText(0, text);
    if (!online)
        return;
    char dotted[INETADDR_STR_SIZE] = {};
    bar->setText(1, address ? QString::fromLatin1(inetaddr_to_str(address, dotted)) : QString());
    bar->setText(2, xres::loadString(kModeLabel, module_) + ": " + xres::loadString(modeText(mode), module_));
}

// The console front end's run: attaching to the devices, queued notifications, the loop.
#include "lanlocator/console/console_front_end.h"

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/eventlog/event_log.h"
#include "lanlocator/storage/whole_file.h"
#include "platform/tick_count.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>

namespace {

constexpr auto kWakeInterval = std::chrono::milliseconds(100);
std::atomic<bool> sStopRequested{false};
std::atomic<bool> sReloadRequested{false};

}  // namespace

CConsoleFrontEnd::CConsoleFrontEnd(CDeviceManager &manager, const ConsoleOptions &options, std::ostream &out)
    : m_manager(manager), m_options(options), m_out(out)
{
    for (const ConsoleCommand &c : options.commands)
        m_commands.push_back({c});
}

void CConsoleFrontEnd::requestStop()
{
    sStopRequested = true;
}

void CConsoleFrontEnd::requestReload()
{
    sReloadRequested = true;
}

void CConsoleFrontEnd::postDeviceNotify(const DeviceNotify &notify)
{
    if (m_forward)
        m_forward->postDeviceNotify(notify);
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_queue.push_back(notify);
    }
    m_queued.notify_one();
}

std::string CConsoleFrontEnd::nameOf(CDeviceRecord *record) const
{
    std::lock_guard<std::recursive_mutex> guard(record->lock);
    return record->config.name;
}

void CConsoleFrontEnd::attachRecord(CDeviceRecord *record)
{
    m_logs[&record->eventLog] = record;
    m_views[record].state = record->currentState();
    record->setChangeCallback(postDeviceChanged,
                              reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(this)));
    eventlog::LogLock lock(record->eventLog);
    record->eventLog.setChangeCallback(postLogChanged,
                                       reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(this)));
}

void CConsoleFrontEnd::attach()
{
    for (CDeviceRecord *record : m_manager.devices())
        attachRecord(record);
    for (PendingCommand &c : m_commands) {
        for (CDeviceRecord *record : m_manager.devices())
            if (nameOf(record) == c.command.device)
                c.record = record;
        if (!c.record) {
            c.ended = true;
            c.result = -1;
            std::cerr << "lanlocator: no device named '" << c.command.device << "'\n";
        }
    }
}

void CConsoleFrontEnd::deviceChanged(CDeviceRecord *record)
{
    auto it = m_views.find(record);
    if (it == m_views.end())
        return;
    const int state = record->currentState();
    if (state != it->second.state) {
        it->second.state = state;
        printState(record, state);
    }
}

void CConsoleFrontEnd::logChanged(CDeviceRecord *record)
{
    DeviceView &view = m_views[record];
    std::vector<std::string> fresh;
    {
        eventlog::LogLock lock(record->eventLog);
        const size_t count = record->eventLog.count();
        // The ring drops its oldest lines when full, so find the last printed line from the end.
        size_t from = 0;
        if (count >= view.lastCount && !view.lastLine.empty()) {
            for (size_t i = count; i-- > 0;) {
                if (record->eventLog.entry(i) == view.lastLine) {
                    from = i + 1;
                    break;
                }
            }
        }
        for (size_t i = from; i < count; ++i)
            fresh.push_back(record->eventLog.entry(i));
        view.lastCount = count;
        if (count)
            view.lastLine = record->eventLog.entry(count - 1);
    }
    const int state = record->currentState();
    for (const std::string &line : fresh)
        printLog(record, state, line);
}

void CConsoleFrontEnd::handle(const DeviceNotify &notify)
{
    if (notify.code == DN_DEVICE_CHANGED) {
        deviceChanged(const_cast<CDeviceRecord *>(static_cast<const CDeviceRecord *>(notify.subject)));
    } else if (notify.code == DN_LOG_CHANGED) {
        auto it = m_logs.find(notify.subject);
        if (it != m_logs.end())
            logChanged(it->second);
    }
}

// The devices that stayed keep their views; those that went are forgotten (their records
// outlive the run, so a notification still queued for one finds nothing), new ones are shown.
void CConsoleFrontEnd::reload()
{
    CDeviceManager::ReloadSummary summary;
    if (!m_manager.reloadConfiguration(summary)) {
        std::cerr << "lanlocator: error: " << m_manager.configurationPath()
                  << " cannot be reread: " << storage::errorText(m_manager.configurationReadError())
                  << "; the device list stays as it was\n";
        return;
    }
    const std::vector<CDeviceRecord *> live = m_manager.devices();
    auto isLive = [&](CDeviceRecord *r) { return std::find(live.begin(), live.end(), r) != live.end(); };
    for (const auto &[record, view] : m_views) {
        if (isLive(record))
            continue;
        record->setChangeCallback(nullptr, 0);
        eventlog::LogLock lock(record->eventLog);
        record->eventLog.setChangeCallback(nullptr, 0);
    }
    std::erase_if(m_views, [&](const auto &entry) { return !isLive(entry.first); });
    std::erase_if(m_logs, [&](const auto &entry) { return !isLive(entry.second); });
    for (PendingCommand &c : m_commands) {
        if (c.record && !isLive(c.record) && !c.ended) {
            c.ended = true;
            c.result = -1;
        }
    }
    for (CDeviceRecord *record : summary.added) {
        attachRecord(record);
        printState(record, record->currentState());
        logChanged(record);
    }
    std::cerr << "lanlocator: reread " << m_manager.configurationPath() << ": " << live.size() << " devices, "
              << summary.added.size() << " added, " << summary.changed << " changed, " << summary.removed
              << " removed\n";
}

int CConsoleFrontEnd::run()
{
    attach();
    printTable();
    // What the devices logged while the manager started comes first.
    for (CDeviceRecord *record : m_manager.devices())
        logChanged(record);
    const uint32_t start = platform::tickCount();
    const uint64_t limitMs = uint64_t(m_options.durationSeconds * 1000.0);
    for (;;) {
        advanceCommands();
        // A run without a duration ends with its last command.
        if (!limitMs && !m_commands.empty() && commandsEnded())
            break;
        if (sStopRequested.load())
            break;
        if (sReloadRequested.exchange(false))
            reload();
        if (limitMs && platform::tickCount() - start >= limitMs)
            break;
        std::deque<DeviceNotify> batch;
        {
            std::unique_lock<std::mutex> lock(m_queueLock);
            m_queued.wait_for(lock, kWakeInterval, [this] { return !m_queue.empty(); });
            batch.swap(m_queue);
        }
        for (const DeviceNotify &n : batch)
            handle(n);
    }
    // Nothing may post to this object once it is gone.
    for (CDeviceRecord *record : m_manager.devices()) {
        record->setChangeCallback(nullptr, 0);
        eventlog::LogLock lock(record->eventLog);
        record->eventLog.setChangeCallback(nullptr, 0);
    }
    std::deque<DeviceNotify> rest;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        rest.swap(m_queue);
    }
    for (const DeviceNotify &n : rest)
        handle(n);
    for (CDeviceRecord *record : m_manager.devices()) {
        logChanged(record);
        deviceChanged(record);
    }
    printSummary();
    bool allDone = true;
    for (const PendingCommand &c : m_commands)
        allDone = allDone && c.ended && c.result == 0;
    return allDone ? 0 : 1;
}

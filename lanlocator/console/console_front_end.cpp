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

// The loop wakes at least this often with no notifications, so commands advance and the stop,
// reload and duration checks run.
constexpr auto kWakeInterval = std::chrono::milliseconds(100);
// Shared by every instance; requestStop and requestReload only set them, and the run loop reads
// them.
std::atomic<bool> sStopRequested{false};
std::atomic<bool> sReloadRequested{false};

}  // namespace

CConsoleFrontEnd::CConsoleFrontEnd(CDeviceManager &manager, const ConsoleOptions &options, std::ostream &out)
    : manager_(manager), options_(options), out_(out)
{
    for (const ConsoleCommand &c : options.commands)
        commands_.push_back({c});
}

void CConsoleFrontEnd::requestStop()
{
    sStopRequested = true;
}

void CConsoleFrontEnd::requestReload()
{
    sReloadRequested = true;
}

// May run on other threads. The forward target gets the notification first, then it is queued
// under queueLock_, and the loop is woken after the lock is released.
void CConsoleFrontEnd::postDeviceNotify(const DeviceNotify &notify)
{
    if (forward_)
        forward_->postDeviceNotify(notify);
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        queue_.push_back(notify);
    }
    queued_.notify_one();
}

std::string CConsoleFrontEnd::nameOf(CDeviceRecord *record) const
{
    std::lock_guard<std::recursive_mutex> guard(record->lock);
    return record->config.name;
}

// Maps the log's address to its record, because a DN_LOG_CHANGED subject is the log. The state is
// stored first so only later changes print, and both callbacks get this object as an
// IDeviceNotifyTarget pointer.
void CConsoleFrontEnd::attachRecord(CDeviceRecord *record)
{
    logs_[&record->eventLog] = record;
    views_[record].state = record->currentState();
    record->setChangeCallback(postDeviceChanged,
                              reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(this)));
    eventlog::LogLock lock(record->eventLog);
    record->eventLog.setChangeCallback(postLogChanged,
                                       reinterpret_cast<uintptr_t>(static_cast<IDeviceNotifyTarget *>(this)));
}

void CConsoleFrontEnd::attach()
{
    for (CDeviceRecord *record : manager_.devices())
        attachRecord(record);
    // Each command binds to the device whose configured name matches, the last match if several
    // do. With no match it ends at once with result -1.
    for (PendingCommand &c : commands_) {
        for (CDeviceRecord *record : manager_.devices())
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
    // Records without a view, such as those dropped by a reload, are ignored; a state prints only
    // when it differs from the one stored.
    auto it = views_.find(record);
    if (it == views_.end())
        return;
    const int state = record->currentState();
    if (state != it->second.state) {
        it->second.state = state;
        printState(record, state);
    }
}

void CConsoleFrontEnd::logChanged(CDeviceRecord *record)
{
    DeviceView &view = views_[record];
    std::vector<std::string> fresh;
    {
        eventlog::LogLock lock(record->eventLog);
        const size_t count = record->eventLog.count();
        // The ring drops its oldest lines when full, so find the last printed line from the end.
        size_t from = 0;
        // The search runs only if the count did not shrink and a line was printed before. If
        // lastLine is not found, from stays 0 and every entry prints again. Example: if 3 old
        // lines dropped and 2 came, lastLine is now at 7 of 10, so 8 and 9 print.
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
    // The state is read after the log lock is released, and printing happens outside that lock.
    const int state = record->currentState();
    for (const std::string &line : fresh)
        printLog(record, state, line);
}

void CConsoleFrontEnd::handle(const DeviceNotify &notify)
{
    if (notify.code == DN_DEVICE_CHANGED) {
        // A DN_DEVICE_CHANGED subject is the record itself.
        deviceChanged(const_cast<CDeviceRecord *>(static_cast<const CDeviceRecord *>(notify.subject)));
    } else if (notify.code == DN_LOG_CHANGED) {
        auto it = logs_.find(notify.subject);
        if (it != logs_.end())
            logChanged(it->second);
    }
}

// The devices that stayed keep their views; those that went are forgotten (their records
// outlive the run, so a notification still queued for one finds nothing), new ones are shown.
void CConsoleFrontEnd::reload()
{
    CDeviceManager::ReloadSummary summary;
    // On failure the error is printed and views, callbacks and commands stay as they were.
    if (!manager_.reloadConfiguration(summary)) {
        std::cerr << "lanlocator: error: " << manager_.configurationPath()
                  << " cannot be reread: " << storage::errorText(manager_.configurationReadError())
                  << "; the device list stays as it was\n";
        return;
    }
    const std::vector<CDeviceRecord *> live = manager_.devices();
    auto isLive = [&](CDeviceRecord *r) { return std::find(live.begin(), live.end(), r) != live.end(); };
    for (const auto &[record, view] : views_) {
        if (isLive(record))
            continue;
        // Callbacks on the removed record are cleared before its view is erased.
        record->setChangeCallback(nullptr, 0);
        eventlog::LogLock lock(record->eventLog);
        record->eventLog.setChangeCallback(nullptr, 0);
    }
    std::erase_if(views_, [&](const auto &entry) { return !isLive(entry.first); });
    std::erase_if(logs_, [&](const auto &entry) { return !isLive(entry.second); });
    // A command not yet ended on a removed device ends with result -1.
    for (PendingCommand &c : commands_) {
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
    std::cerr << "lanlocator: reread " << manager_.configurationPath() << ": " << live.size() << " devices, "
              << summary.added.size() << " added, " << summary.changed << " changed, " << summary.removed
              << " removed\n";
}

int CConsoleFrontEnd::run()
{
    attach();
    printTable();
    // What the devices logged while the manager started comes first.
    for (CDeviceRecord *record : manager_.devices())
        logChanged(record);
    const uint32_t start = platform::tickCount();
    // Example: 2.5 seconds gives 2500 ms; zero means no time limit.
    const uint64_t limitMs = uint64_t(options_.durationSeconds * 1000.0);
    for (;;) {
        advanceCommands();
        // A run without a duration ends with its last command.
        if (!limitMs && !commands_.empty() && commandsEnded())
            break;
        if (sStopRequested.load())
            break;
        // exchange clears the flag, so each request causes one reload.
        if (sReloadRequested.exchange(false))
            reload();
        // Unsigned subtraction of the 32-bit tick counts still gives the elapsed time when the
        // counter wraps.
        if (limitMs && platform::tickCount() - start >= limitMs)
            break;
        std::deque<DeviceNotify> batch;
        {
            std::unique_lock<std::mutex> lock(queueLock_);
            // Waits up to 100 ms or until something is queued, then takes the whole queue.
            // Handling it after the lock is released keeps posting threads from blocking.
            queued_.wait_for(lock, kWakeInterval, [this] { return !queue_.empty(); });
            batch.swap(queue_);
        }
        for (const DeviceNotify &n : batch)
            handle(n);
    }
    // Nothing may post to this object once it is gone.
    for (CDeviceRecord *record : manager_.devices()) {
        record->setChangeCallback(nullptr, 0);
        eventlog::LogLock lock(record->eventLog);
        record->eventLog.setChangeCallback(nullptr, 0);
    }
    // Notifications queued before the callbacks were cleared are still handled.
    std::deque<DeviceNotify> rest;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        rest.swap(queue_);
    }
    for (const DeviceNotify &n : rest)
        handle(n);
    // A final pass prints any log lines and state changes not yet shown.
    for (CDeviceRecord *record : manager_.devices()) {
        logChanged(record);
        deviceChanged(record);
    }
    printSummary();
    bool allDone = true;
    // Exits 0 only if every command ended with result 0; a run without commands returns 0.
    for (const PendingCommand &c : commands_)
        allDone = allDone && c.ended && c.result == 0;
    return allDone ? 0 : 1;
}

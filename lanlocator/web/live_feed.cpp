/*
 * Relays device-layer notifications to event streams from a worker thread. postDeviceNotify queues
 * under lock_, and run drains batches: device changes go to deviceChanged, log changes go through
 * recordOfLog to logChanged, and while a stream is open sweepReports runs every kReportSweep.
 * seen_ is filled by start, then touched only by that thread. It records per device what was last
 * published, so each handler sends only differences.
 */
#include "lanlocator/web/live_feed.h"

#include "lanlocator/devices/device_manager.h"
#include "lanlocator/metrics/device_json.h"
#include "lanlocator/web/device_summary.h"
#include "lanlocator/web/fleet_page.h"

#include <algorithm>
#include <vector>

namespace web {

CLiveFeed::CLiveFeed(const CDeviceManager &manager, http::EventStreams &streams)
    : manager_(manager), streams_(streams)
{
}

CLiveFeed::~CLiveFeed()
{
    // The joinable check in stop lets this run when start never ran or stop already did.
    stop();
}

std::string CLiveFeed::deviceTopic(uint32_t deviceId)
{
    return "device/" + deviceKey(deviceId);
}

void CLiveFeed::start()
{
    // What the pages already show when they open is the starting point.
    for (const CDeviceRecord *record : manager_.devices()) {
        // Snapshots each listed record as pages currently render it, so the first notification is
        // compared against that rather than against nothing.
        Seen &seen = seen_[record];
        DeviceSummary d = summarizeDevice(*record);
        seen.reportMs = d.lastReportMs;
        d.lastReportMs = 0;
        seen.row = deviceRowJson(d);
        eventlog::LogLock lock(record->eventLog);
        seen.linesAdded = record->eventLog.linesAdded();
    }
    // Reset before the thread starts so a feed stopped once can be started again.
    stopping_ = false;
    thread_ = std::thread(&CLiveFeed::run, this);
}

void CLiveFeed::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void CLiveFeed::postDeviceNotify(const DeviceNotify &notify)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(notify);
    }
    wake_.notify_one();
}

void CLiveFeed::run()
{
    auto nextSweep = std::chrono::steady_clock::now() + kReportSweep;
    for (;;) {
        std::deque<DeviceNotify> batch;
        {
            std::unique_lock<std::mutex> lock(lock_);
            // Wakes on a notification, on stop or at the sweep deadline; swapping the queue out
            // lets posting continue while the batch runs unlocked.
            wake_.wait_until(lock, nextSweep, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            batch.swap(queue_);
        }
        for (const DeviceNotify &n : batch) {
            if (n.code == DN_DEVICE_CHANGED)
                deviceChanged(static_cast<const CDeviceRecord *>(n.subject));
            else if (n.code == DN_LOG_CHANGED)
                if (const CDeviceRecord *record = recordOfLog(n.subject))
                    logChanged(record);
        }
        if (std::chrono::steady_clock::now() >= nextSweep) {
            // The deadline is rearmed from now, so a long batch delays the next sweep rather than
            // causing back-to-back ones.
            nextSweep = std::chrono::steady_clock::now() + kReportSweep;
            if (streams_.openStreams() > 0)
                sweepReports();
        }
    }
}

const CDeviceRecord *CLiveFeed::recordOfLog(const void *log)
{
    // Notifications name the log by its address, so the record is found by comparing with each
    // record's eventLog.
    for (const auto &[record, seen] : seen_)
        if (static_cast<const void *>(&record->eventLog) == log)
            return record;
    // A device added since the start (a reread of the device list).
    for (const CDeviceRecord *record : manager_.devices())
        if (static_cast<const void *>(&record->eventLog) == log && seenOf(record))
            return record;
    return nullptr;
}

CLiveFeed::Seen *CLiveFeed::seenOf(const CDeviceRecord *record)
{
    auto it = seen_.find(record);
    if (it != seen_.end())
        return &it->second;
    // Only a record of the list: a notification may still be queued for one that went.
    const std::vector<CDeviceRecord *> live = manager_.devices();
    if (std::find(live.begin(), live.end(), record) == live.end())
        return nullptr;
    return &seen_[record];
}

void CLiveFeed::deviceChanged(const CDeviceRecord *record)
{
    Seen *seen = seenOf(record);
    if (!seen)
        return;
    DeviceSummary d = summarizeDevice(*record);
    const int64_t reportMs = d.lastReportMs;
    // Zeroing the report time makes the row comparable with seen->row, which is stored without it;
    // the time is compared separately.
    d.lastReportMs = 0;
    std::string row = deviceRowJson(d);
    // Steps of an animated state (every 300-500 ms while a device connects or restarts)
    // change nothing a page shows.
    if (row == seen->row && reportMs == seen->reportMs)
        return;
    seen->row = row;
    seen->reportMs = reportMs;
    d.lastReportMs = reportMs;
    row = deviceRowJson(d);
    streams_.publish(kFleetTopic, "row", row);
    streams_.publish(deviceTopic(d.deviceId), "row", row);
}

void CLiveFeed::logChanged(const CDeviceRecord *record)
{
    Seen &seen = seen_[record];  // recordOfLog() found or made it
    // Lines are copied under the log lock and published only after it is released.
    std::vector<std::string> fresh;
    {
        eventlog::LogLock lock(record->eventLog);
        const uint64_t added = record->eventLog.linesAdded();
        const size_t count = record->eventLog.count();
        const size_t newLines = size_t(std::min<uint64_t>(added - seen.linesAdded, count));
        seen.linesAdded = added;
        for (size_t i = count - newLines; i < count; ++i)
            fresh.emplace_back(record->eventLog.line(i));
    }
    if (fresh.empty())
        return;
    const std::string topic = deviceTopic(summarizeDevice(*record).deviceId);
    for (const std::string &line : fresh)
        streams_.publish(topic, "log", "{\"line\":" + jsonString(line) + "}");
}

void CLiveFeed::sweepReports()
{
    std::string reports;
    for (auto &[record, seen] : seen_) {
        const DeviceSummary d = summarizeDevice(*record);
        if (d.lastReportMs == seen.reportMs)
            continue;
        seen.reportMs = d.lastReportMs;
        // Changed report times are gathered into one object keyed by device, {"<key>":<ms>,...},
        // and sent as a single message.
        reports += reports.empty() ? "{" : ",";
        reports += "\"" + deviceKey(d.deviceId) + "\":" + std::to_string(d.lastReportMs);
    }
    if (!reports.empty())
        streams_.publish(kFleetTopic, "reports", reports + "}");
}

}  // namespace web

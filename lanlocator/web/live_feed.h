#pragma once
#include "lanlocator/devices/device_notify.h"
#include "lanlocator/http/http_handler.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class CDeviceManager;
class CDeviceRecord;

namespace web {

// Carries the device layer's changes to the open pages: a changed row goes to the fleet's
// stream and the device's, each new event-log line to the device's. Notifications arrive on
// the completion thread and are only queued there; a thread of its own copies the records
// and publishes, and publishing never waits for a client. While any page is open the report
// times are swept every kReportSweep, as a report that changes nothing is not notified.
class CLiveFeed : public IDeviceNotifyTarget {
public:
    static constexpr auto kReportSweep = std::chrono::seconds(5);
    static constexpr const char *kFleetTopic = "fleet";

    CLiveFeed(const CDeviceManager &manager, http::EventStreams &streams);
    ~CLiveFeed();
    CLiveFeed(const CLiveFeed &) = delete;
    CLiveFeed &operator=(const CLiveFeed &) = delete;

    void start();
    void stop();
    void postDeviceNotify(const DeviceNotify &notify) override;

    // "device/<id>": the topic of one device's page.
    static std::string deviceTopic(uint32_t deviceId);

private:
    struct Seen {
        std::string row;  // the row JSON last published, without the report time
        int64_t reportMs = 0;
        uint64_t linesAdded = 0;
    };

    void run();
    void deviceChanged(const CDeviceRecord *record);
    void logChanged(const CDeviceRecord *record);
    void sweepReports();
    const CDeviceRecord *recordOfLog(const void *log);
    // What was published of a record of the list, begun for one added since the start; null
    // for a record no longer listed.
    Seen *seenOf(const CDeviceRecord *record);

    const CDeviceManager &manager_;
    http::EventStreams &streams_;
    std::map<const CDeviceRecord *, Seen> seen_;  // feed thread only

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<DeviceNotify> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace web

#pragma once
#include "lanlocator/console/console_options.h"
#include "lanlocator/devices/device_notify.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

class CDeviceManager;
class CDeviceRecord;

// The device side without a window: prints the device table, then every state change
// and event-log line as it happens, and sends the commands of the command line once
// their devices are online. The device layer's notifications arrive from the
// completion thread and are handled here on the calling thread.
class CConsoleFrontEnd : public IDeviceNotifyTarget {
public:
    CConsoleFrontEnd(CDeviceManager &manager, const ConsoleOptions &options, std::ostream &out);

    // Runs until the duration ends, every command has ended, or stop is requested
    // (Ctrl-C). Returns the exit code: 0 when every command ended with result 0.
    int run();
    // Async-signal-safe.
    static void requestStop();
    // Async-signal-safe: the run rereads the configuration file (SIGHUP).
    static void requestReload();

    void postDeviceNotify(const DeviceNotify &notify) override;
    // Another target that hears of every change too (the web pages' live feed). Set before
    // run(); it must outlive the run.
    void setForward(IDeviceNotifyTarget *forward) { forward_ = forward; }

private:
    struct DeviceView {
        int state = -1;
        std::string lastLine;  // the last event-log line printed
        size_t lastCount = 0;
    };
    struct PendingCommand {
        ConsoleCommand command;
        CDeviceRecord *record = nullptr;
        bool sent = false;
        bool ended = false;
        int result = 0;
    };

    void attach();
    void attachRecord(CDeviceRecord *record);
    void reload();
    void handle(const DeviceNotify &notify);
    void deviceChanged(CDeviceRecord *record);
    void logChanged(CDeviceRecord *record);
    std::string nameOf(CDeviceRecord *record) const;

    // Output, as text or JSON lines.
    void printTable();
    void printState(CDeviceRecord *record, int state);
    void printLog(CDeviceRecord *record, int state, const std::string &line);

    // The command-line commands.
    void advanceCommands();
    bool commandsEnded() const;
    void printSummary();

    CDeviceManager &manager_;
    const ConsoleOptions &options_;
    std::ostream &out_;
    std::map<const void *, CDeviceRecord *> logs_;  // event log -> its record
    std::map<CDeviceRecord *, DeviceView> views_;
    std::vector<PendingCommand> commands_;
    IDeviceNotifyTarget *forward_ = nullptr;

    std::mutex queueLock_;
    std::condition_variable queued_;
    std::deque<DeviceNotify> queue_;
};

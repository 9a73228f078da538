#pragma once
#include "lanlocator/devices/async_data_receiver.h"
#include "lanlocator/devices/completion_thread.h"
#include "lanlocator/devices/configuration_writer.h"
#include "lanlocator/devices/device_list.h"
#include "lanlocator/devices/device_record.h"
#include "lanlocator/devices/request_queue.h"
#include "qscrt/timers.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class ZNCP_API;
class CConfigurationFile;
namespace credentials {
class CCredentialStore;
}
namespace sockets {
class async_udp_socket;
}

// Owns the configured devices, the completion thread on which all device work runs,
// the UDP socket, the timer wheel and the switch library. The user-interface thread
// reaches the device layer only through requests that run on the completion thread;
// failures are reported through the calling thread's last error:
//   1 already started, 6 unknown device record, 8 no memory, 22 unknown command,
//   29 the switch library refused an add or change, 351/352 shutdown/restart not sent,
//   632 switch library not loaded, 4319 device disabled or removal refused,
//   5023 command refused in this state or while another command is pending.
class CDeviceManager : public threads::completion_thread, public sockets::async_data_receiver {
public:
    static constexpr size_t kCapacity = 256;
    static constexpr const char *kConfigFileName = "lanlocator.conf";

    static constexpr const char *kRebootInRecoverMode = "RebootInRecoverMode";
    static constexpr const char *kRebootInUpdateMode = "RebootInUpdateMode";
    static constexpr const char *kRebootInNormalMode = "RebootInNormalMode";
    static constexpr const char *kShutdown = "Shutdown";

    using FileEvent = ConfigurationFileEvent;
    using FileListener = CConfigurationWriter::Listener;

    CDeviceManager();
    ~CDeviceManager() override;

    // Settings, before start(). The working directory holds the configuration file and,
    // unless a log directory is set apart, the autolog files (default: current directory).
    // The broadcast target receives
    // datagrams for devices whose address is not confirmed (default 255.255.255.255);
    // a non-zero port there replaces the device port for those datagrams.
    void setWorkDirectory(const std::string &directory);
    const std::string &workDirectory() const { return workDirectory_; }
    void setLogDirectory(const std::string &directory) { logDirectory_ = directory; }
    const std::string &logDirectory() const { return logDirectory_.empty() ? workDirectory_ : logDirectory_; }
    std::string configurationPath() const;
    void setBroadcastTarget(uint32_t address, uint16_t port = 0);
    void setLibraryName(const std::string &name) { libraryName_ = name; }
    // Before start(), or once stopAndWrite() has returned.
    void setFileListener(FileListener listener);
    // The list may be changed in the file beside this running manager (a watcher, beside the
    // list commands): every write then first rereads the file and takes in a change made
    // beside it, as a reload does, so that it never writes over one. Before start().
    void setListEditedBeside(bool on);

    // Reads the configuration file and starts the completion thread, which opens the
    // socket and loads the switch library. False with the error when any of it fails; a
    // file that is there but cannot be read fails the start and is never replaced.
    bool start();
    // Only reads the configuration file into the list, for a run that changes the list and
    // ends: no thread, no socket, nothing polled. Changes are written as after start(). False
    // with the error when a file is there but cannot be read, or the list is already read.
    bool readConfiguration();
    // What a reread did to the list.
    struct ReloadSummary {
        std::vector<CDeviceRecord *> added;  // records new to the list
        size_t changed = 0;
        size_t removed = 0;
    };
    // Rereads the configuration file of a started manager and brings the list in line with it,
    // in the file's order: a device is the same when its name is (else its identifier); a same
    // device whose fields are unchanged keeps everything, its registration with the switch
    // library included, a changed one keeps its state, counters and event logs and is applied
    // as the properties dialog applies; others are added, and the devices the file no longer
    // lists are removed (unregistered; their records are kept until the manager goes, so a
    // reader still holding one is safe). Then the file is written once. False with the error,
    // the list as it was, when a file is there but cannot be read.
    bool reloadConfiguration(ReloadSummary &summary);
    // The errno value of a failed read of the configuration file by start(),
    // readConfiguration() or reloadConfiguration(); 0 when the last read succeeded.
    int configurationReadError() const { return readError_; }
    // Stops the completion thread, so that no change callback runs on it any more, then
    // writes the configuration file a last time; false when that write fails.
    bool stopAndWrite();
    bool isApiLoaded() const { return apiLoaded_.load(); }
    // The socket's port in network order (0 when none).
    uint16_t localPort() const { return localPort_.load(); }

    // The device list in order. Records stay valid until deleted through this manager.
    size_t count() const;
    CDeviceRecord *device(size_t index) const;
    std::vector<CDeviceRecord *> devices() const;

    // The other record that this configuration duplicates (same model and factory number, or
    // the same address while both are enabled), or null.
    CDeviceRecord *findDuplicate(const CDeviceRecord *self, const DeviceConfiguration &config) const;

    // Requests, served on the completion thread; the caller waits.
    CDeviceRecord *addDevice();
    bool deleteDevice(CDeviceRecord *record);
    // Applies an edited copy of the configuration (the dialog's copy is updated with the
    // normalised block), registers the change and writes the configuration file.
    bool applyConfiguration(CDeviceRecord *record, DeviceConfiguration &edited);

    // Device commands; each fails with 5023 unless the device is online and idle of commands.
    bool rebootInRecoverMode(CDeviceRecord *record);
    bool rebootInUpdateMode(CDeviceRecord *record, bool flag);
    bool rebootInNormalMode(CDeviceRecord *record, bool flag);
    bool shutdown(CDeviceRecord *record);

    // Writes the configuration file now (atomically); false when it cannot be written. When
    // the file held something the device list lacks (keys sealed under another login,
    // devices beyond the capacity), it is first kept as it was in a backup beside it; without
    // a backup it is not replaced.
    bool writeConfiguration();
    // The same with the keys sealed under `store` rather than the login's: a new password
    // takes effect only once the file written under it is on disk. Its failure is the
    // caller's to tell; it is no part of a run of failed writes.
    bool writeConfiguration(const credentials::CCredentialStore &store);
    // The errno value of the last failed write, and whether any write of this run failed.
    int lastWriteError() const;
    bool anyWriteFailed() const;
    // Whether an autolog file of this run failed to take a line.
    bool anyAutologFailed() const { return anyAutologFailed_.load(); }

    // Host send function of the switch library (completion thread): 0 or -1.
    int send(const void *datagram, unsigned length, uint32_t address, uint16_t port);

    // The timer wheel as the manager and the switch library use it (completion thread):
    // set_timer, reset_timer and clear_timer of qscrt.
    int setTimer(uint32_t ticks, timer_callback callback, uint32_t argument);
    int resetTimer(uint16_t id, uint32_t ticks);
    int clearTimer(uint16_t id);

    // Host event callback of the switch library; public so a test can drive a manager
    // that was never started.
    static int eventCallback(int kind, const void *payload, uintptr_t tag);

    void datagramReceived(uint32_t address, uint16_t port, const uint8_t *data, unsigned length) override;

protected:
    bool initialise() override;
    int exit(int runResult) override;
    bool onPacket(uint32_t bytes, uintptr_t key, platform::Overlapped *overlapped) override;
    void onIdle() override;
    // Until the next timer is due, so an idle locator does not wake every tick.
    int waitTime() override;

private:
    friend class CConfigurationFile;
    enum RequestType : int {
        kRequestAdd = 1,
        kRequestDelete = 2,
        kRequestApply = 3,
        kRequestCommand = 4,
        kRequestReload = 5
    };
    enum CommandType { kCommandRestart = 0, kCommandShutdown = 1 };

    static constexpr int kLongestWaitMs = 1000;
    static constexpr uintptr_t kSocketKey = 1;
    static constexpr uintptr_t kRequestKey = 2;

    // A request of another thread, on the completion thread.
    intptr_t execute(int type, uintptr_t first, uintptr_t second);

    // Commands.
    bool sendCommand(CDeviceRecord *record, const char *literal, CommandType type, uint32_t code,
                     uint32_t flag);
    intptr_t executeCommand(CDeviceRecord *record, uintptr_t packed);
    void controlAccepted(CDeviceRecord *record, const uint32_t *payload);
    void controlResult(CDeviceRecord *record, int code);

    // Records.
    CDeviceRecord *createRecord();
    CDeviceRecord *addRecord();
    bool removeRecord(CDeviceRecord *record);
    // Stops the record's timer and unregisters it, so that it may leave the list; false
    // (unknown record, or the library keeps it) when it must stay.
    bool letGo(CDeviceRecord *record);
    // The reread list `fresh` made this list's, on the completion thread.
    bool reconcile(CDeviceManager &fresh, ReloadSummary &summary);
    // The list made that of `text`, the file as just read; the caller holds the writes.
    void reconcileWith(const std::string &text, ReloadSummary &summary);
    std::string uniqueName(const std::string &wanted, const CDeviceRecord *self) const;
    std::string defaultName() const;
    void finishRecord(CDeviceRecord *record);
    // The properties dialog's apply, on the completion thread.
    bool applyEdited(CDeviceRecord *record, DeviceConfiguration &edited);

    // Registration with the switch library (completion thread).
    bool registerRecord(CDeviceRecord *record);
    bool unregisterRecord(CDeviceRecord *record);
    void registerAll();

    // Events and states.
    void handleEvent(CDeviceRecord *record, int kind, const uint32_t *payload);
    void storeReport(CDeviceRecord *record, const zncph::ParameterBlock &block);
    void linkEvent(CDeviceRecord *record, uint32_t code);
    void setState(CDeviceRecord *record, int state);

    // The timer wheel, and timer 0 of each record: animation steps and the demo device.
    bool startTimerWheel();
    void stopTimerWheel();
    void stepTimers();
    void startTimer0(CDeviceRecord *record, uint32_t ticks);
    void stopTimer0(CDeviceRecord *record);
    static void timer0Callback(int id, uint32_t slot);
    void timer0Fired(CDeviceRecord *record, int id);

    // The demo device is online: it reports, and the command that restarted it is done.
    void demoOnline(CDeviceRecord *record);

    std::string workDirectory_;
    std::string logDirectory_;
    std::string libraryName_;
    uint32_t broadcastAddress_;
    uint16_t broadcastPort_ = 0;

    CDeviceList list_;
    bool started_ = false;

    std::unique_ptr<sockets::async_udp_socket> socket_;
    std::unique_ptr<ZNCP_API> api_;
    std::atomic<bool> apiLoaded_{false};
    std::atomic<uint16_t> localPort_{0};
    uint32_t lastStep_ = 0;

    CConfigurationWriter writer_;
    CRequestQueue requests_;
    int readError_ = 0;  // of the configuration file's last read
    std::atomic<bool> anyAutologFailed_{false};
};

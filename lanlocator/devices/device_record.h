#pragma once
#include "lanlocator/devices/device_statistics.h"
#include "lanlocator/devices/state_history.h"
#include "lanlocator/eventlog/device_param_event_log.h"
#include "lanlocator/eventlog/event_log.h"
#include "zncp_switches/parameter_block.h"

#include <array>
#include <cstdint>
#include <mutex>

class CDeviceManager;

// A device's configuration as the properties dialog edits it and the file stores it.
struct DeviceConfiguration {
    static constexpr size_t kMaxNameLength = 63;
    static constexpr size_t kMaxKeyLength = 22;
    static constexpr uint32_t kDefaultTimeout = 3;  // seconds
    static constexpr uint32_t kDefaultFactoryNumber = 101;
    static constexpr uint16_t kDefaultPort = 22333;  // host order

    char name[64];
    char key[23];
    uint8_t enabled;
    uint32_t timeout;  // seconds, never 0
    uint32_t address;  // IPv4, network order; 0: not set
    uint16_t port;     // network order
    uint16_t reserved;
    uint32_t modelCode;
    uint32_t factoryNumber;  // never 0
    uint32_t deviceId;       // derived from model and factory number

    // Defaults of a new device, without a name.
    static DeviceConfiguration defaults();
    // Model and factory number give the identifier; a zero time-out becomes the default.
    void normalise();
    bool isDemo() const;
    bool operator==(const DeviceConfiguration &other) const;
};
static_assert(sizeof(DeviceConfiguration) == 112, "the configuration block is 112 bytes");

enum DeviceState : int {
    kStateNotRegistered = 0,
    kStateIdle = 1,
    kStateConnecting = 2,
    kStateNotAnswering = 3,
    kStateOnline = 4,
    kStateRestarting = 5,
    kStateShuttingDown = 6,
};

// A device's values as its parameter view shows them; the words are the views'.
struct DeviceParameters {
    DeviceConfiguration config;  // identifier recomputed
    int state = kStateNotRegistered;
    uint32_t lastAddress = 0;  // network order; 0: unknown
    zncph::ParameterBlock reported{};
};

// One configured device. Every field below the locks is guarded by `lock`; the two
// logs share `logLock`. The manager owns the records; views read them under the lock.
class CDeviceRecord {
public:
    using ChangeCallback = void (*)(CDeviceRecord *record, uintptr_t data);
    static constexpr uint16_t kNoTimer = 0xFFFF;
    static constexpr int kTimerCount = 5;

    explicit CDeviceRecord(CDeviceManager *manager);
    CDeviceRecord(const CDeviceRecord &) = delete;
    CDeviceRecord &operator=(const CDeviceRecord &) = delete;

    mutable std::recursive_mutex lock;
    std::recursive_mutex logLock;

    CDeviceManager *const manager;
    eventlog::CEventLog eventLog;
    eventlog::CDeviceParamEventLog parameterList;  // the rows the parameter view shows, in its words

    int state = kStateNotRegistered;
    uint32_t registeredId = 0;
    uint32_t lastAddress = 0;
    const char *pendingCommand = nullptr;  // one of the command literals
    uint32_t commandDeadline = 0;          // tick count, once commandDeadlineKnown
    bool commandDeadlineKnown = false;     // the device has accepted the pending command
    int commandResult = 0;
    DeviceConfiguration config;
    zncph::ParameterBlock reported{};  // what the device last reported
    DeviceStatistics statistics;
    StateHistory stateHistory;
    std::array<uint16_t, kTimerCount> timers;
    uint32_t timerSlot = 0;  // this record's value in timer callbacks
    uint32_t demoDeadline = 0;

    // Set by a view; called outside the record lock whenever what the views show changed
    // (state, report, configuration, a step of an animated state) and on every
    // registration change.
    void setChangeCallback(ChangeCallback callback, uintptr_t data);
    void notifyChanged();

    // Copy of the configuration (identifier recomputed), taken under the lock.
    DeviceConfiguration configuration() const;
    int currentState() const;
    // What the parameter view shows, taken under the lock.
    DeviceParameters parameters() const;

private:
    ChangeCallback changeCallback_ = nullptr;
    uintptr_t changeData_ = 0;
};

// Device MAC address "02:51:E3:.." text of an identifier.
std::string deviceMacText(uint32_t deviceId);

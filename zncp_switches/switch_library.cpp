/*
 * Holds the whole library as one process-wide object that ties the host's services, the device
 * table, the poller and the command logic together. zncp_lib is attached once, with static
 * forwarders and callbacks that reach the object through instance(). Each session callback finds
 * its device by session number and hands it to the poller or the command logic, chosen by the
 * entry's handlers field. Timer callbacks carry the entry index and timer kind in their argument,
 * and a timer acts only if its handle still sits in the entry's matching slot.
 */
#include "zncp_switches/switch_library.h"

#include <cstring>

#include "zncp_lib/device_identity.h"
#include "zncp_switches/key_text.h"

namespace zncph {

namespace {

// These are the type values a host passes to ZNCPH_DeviceControl.
enum ControlType { kControlCommand = 1, kControlShutdown = 2 };

// The type 1 parameter record as the host lays it out: its size word first, 12 bytes in all.
struct CommandParameters {
    uint32_t size;
    uint32_t command;
    uint32_t flag;
};
// A shutdown record needs only its size word.
constexpr uint32_t kShutdownParametersSize = sizeof(uint32_t);

}  // namespace

SwitchLibrary &SwitchLibrary::instance()
{
    // Built on first call and kept for the life of the process, across shut-downs.
    static SwitchLibrary library;
    return library;
}

int SwitchLibrary::initialize(const ZncpHostConfig *config, ZncphEventProc event, void *context)
{
    // A second initialise without a shut-down in between is refused.
    if (initialized_ || event == nullptr || config == nullptr)
        return -1;
    // The record is copied whole, so a shorter one would be read past its end.
    if (config->size < sizeof(ZncpHostConfig))
        return -1;
    // The poll started by addDevice arms a timer at once, so all three timer functions are
    // required.
    if (config->timerStart == nullptr || config->timerRestart == nullptr || config->timerCancel == nullptr)
        return -1;

    table_.clear();
    host_.attach(event, *config, context, &SwitchLibrary::onTimer);
    // The forwarders read the host's functions from this copy, not from the host's own record.
    std::memcpy(&hostConfig_, config, sizeof hostConfig_);
    hostContext_ = context;
    if (!protocolAttached_) {
        // zncp_lib keeps what it is given for the life of the process, so it gets our
        // forwarders: a host that initialises us again after a shut-down is reached through
        // them, and no pointer of a host that is gone stays behind in it.
        ZncpHostConfig forwarding{};
        forwarding.size = sizeof forwarding;
        forwarding.send = &SwitchLibrary::forwardSend;
        forwarding.timerStart = &SwitchLibrary::forwardTimerStart;
        forwarding.timerRestart = &SwitchLibrary::forwardTimerRestart;
        forwarding.timerCancel = &SwitchLibrary::forwardTimerCancel;
        forwarding.keyLookup = &SwitchLibrary::lookUpKey;

        ZncpCallbacks callbacks{};
        callbacks.size = sizeof callbacks;
        callbacks.opened = &SwitchLibrary::onOpened;
        callbacks.ended = &SwitchLibrary::onEnded;
        callbacks.onTag = &SwitchLibrary::onTag;
        callbacks.onBegin = &SwitchLibrary::onBegin;
        callbacks.onEnd = &SwitchLibrary::onEnd;
        // zncp_lib gets this object as its context, but the forwarders ignore it and go through
        // instance().
        const int rc = ZNCP_Initialize(this, 0, &forwarding, &callbacks);
        // protocolAttached_ stays false here, so the next initialise tries to attach zncp_lib
        // again.
        if (rc != 0) {
            table_.clear();
            return rc;
        }
        protocolAttached_ = true;
    }
    initialized_ = true;
    return 0;
}

int SwitchLibrary::shutdown()
{
    if (!initialized_)
        return -1;
    // Nothing of ours may run or talk to a device once the table is gone, and no host
    // may be left waiting for the result of a command that will never end.
    for (DeviceEntry &entry : table_)
        if (entry.inUse())
            control_.abandon(entry);
    // Runs while initialized_ is still true, so the timer cancels and session closes still reach
    // the host through the forwarders.
    forgetTimersAndSessions();
    table_.clear();
    initialized_ = false;
    return 0;
}

void SwitchLibrary::forgetTimersAndSessions()
{
    // Both timer slots of each live entry are cancelled before the sessions are closed.
    for (DeviceEntry &entry : table_) {
        if (!entry.inUse())
            continue;
        host_.cancelTimer(entry.timer);
        host_.cancelTimer(entry.deadlineTimer);
        entry.session = kNoSession;
    }
    // Every session zncp_lib holds is one of ours; closing them all stops its timers too,
    // so the next host starts with a protocol library at rest.
    for (int session = 0; session < ZNCP_SESSION_COUNT; ++session)
        ZNCP_CloseSession(session);
}

int SwitchLibrary::addDevice(const ZncpDeviceConfig *device, uintptr_t deviceTag)
{
    if (!initialized_ || device == nullptr)
        return -1;
    // The host plays the demo device itself.
    if (device->deviceId == zncp::kDemoDeviceId)
        return 0;
    // Identifier 0 is refused, as is one already in the table or a table at kMaxDevices entries.
    if (device->deviceId == 0 || table_.count() >= kMaxDevices || table_.find(device->deviceId) != nullptr)
        return -1;
    DeviceEntry *entry = table_.takeFree();
    if (entry == nullptr)
        return -1;
    decodeKeyText(device->key, entry->key);
    entry->deviceId = device->deviceId;
    entry->address = device->address;
    entry->port = device->port;
    // A period of 0 means the default of 3000 ms.
    entry->period = device->period != 0 ? device->period : kDefaultPeriodMs;
    entry->deviceTag = deviceTag;
    // With no session yet, this sends an initializing message. Its result is ignored because the
    // poll timer is already armed and retries.
    poller_.poll(*entry);
    return 0;
}

int SwitchLibrary::removeDevice(uint32_t deviceId)
{
    if (!initialized_)
        return -1;
    if (deviceId == zncp::kDemoDeviceId)
        return 0;
    DeviceEntry *entry = table_.find(deviceId);
    if (entry == nullptr)
        return -1;
    // The abandon comes first, so the host gets the command's -995 result before the lost link.
    control_.abandon(*entry);
    host_.cancelTimer(entry->timer);
    host_.cancelTimer(entry->deadlineTimer);
    if (entry->session != kNoSession)
        ZNCP_CloseSession(entry->session);
    // The session is cleared even when none was open, so no later callback finds this entry by
    // session.
    entry->session = kNoSession;
    table_.release(*entry);
    host_.link(*entry, kLinkLost);
    return 0;
}

int SwitchLibrary::changeDevice(const ZncpDeviceConfig *device)
{
    if (!initialized_ || device == nullptr)
        return -1;
    if (device->deviceId == zncp::kDemoDeviceId)
        return 0;
    DeviceEntry *entry = table_.find(device->deviceId);
    if (entry == nullptr)
        return -1;
    // The open session keeps its address; the new one is used from the next session on.
    entry->address = device->address;
    entry->port = device->port;
    // A period of 0 would re-arm the poll timer for no time at all, over and over.
    entry->period = device->period != 0 ? device->period : kDefaultPeriodMs;
    return 0;
}

int SwitchLibrary::control(uint32_t deviceId, int type, const void *parameters, uintptr_t controlTag)
{
    if (!initialized_ || parameters == nullptr || table_.count() == 0)
        return -1;
    DeviceEntry *entry = table_.find(deviceId);
    if (entry == nullptr)
        return -1;
    uint32_t size;
    // The size word is read alone first, so the full record is read only once its size allows it.
    // memcpy makes no alignment demand on the host's buffer.
    std::memcpy(&size, parameters, sizeof size);
    if (type == kControlCommand) {
        if (size < sizeof(CommandParameters))
            return -1;
        CommandParameters command;
        std::memcpy(&command, parameters, sizeof command);
        // A record {12, command, flag} sends that command with that flag.
        return control_.send(*entry, command.command, command.flag, controlTag);
    }
    if (type == kControlShutdown) {
        if (size < kShutdownParametersSize)
            return -1;
        return control_.send(*entry, kCommandShutdown, 0, controlTag);
    }
    return -1;
}

int SwitchLibrary::receive(const void *datagram, unsigned length, uint32_t sourceAddress)
{
    if (!initialized_ || datagram == nullptr || length == 0)
        return -1;
    unsigned char source[4];
    // The address bytes go to zncp_lib in memory order, unchanged.
    std::memcpy(source, &sourceAddress, sizeof source);
    return ZNCP_HandleReceivedPacket(datagram, length, source);
}

// A session number not tied to any device is ignored. A device running a command leaves the
// outcome to the command logic; otherwise the host sees the link as lost.
void SwitchLibrary::sessionLost(int session)
{
    DeviceEntry *entry = table_.findBySession(session);
    if (entry == nullptr)
        return;
    entry->parameters.sessionLost();
    entry->session = kNoSession;
    if (entry->mode == Mode::Command)
        control_.sessionLost(*entry);
    else
        host_.link(*entry, kLinkLost);
}

int SwitchLibrary::onOpened(int session, uint32_t deviceId)
{
    SwitchLibrary &self = instance();
    // Session numbers are reused, so any entry still holding this number is released from it
    // before the new device takes it.
    self.sessionLost(session);
    DeviceEntry *entry = self.table_.find(deviceId);
    if (entry == nullptr)
        return -1;
    entry->session = session;
    return 0;
}

int SwitchLibrary::onEnded(int session, int /*reason*/)
{
    SwitchLibrary &self = instance();
    self.sessionLost(session);
    // Closed only after the entry has let go of the session.
    ZNCP_CloseSession(session);
    return 0;
}

int SwitchLibrary::onBegin(int session, int kind)
{
    SwitchLibrary &self = instance();
    DeviceEntry *entry = self.table_.findBySession(session);
    if (entry == nullptr)
        return -1;
    // Command and reconnect replies have nothing to prepare at the start of a reply.
    switch (entry->handlers) {
    case Handlers::Polling:
        return self.poller_.onBegin(*entry, kind);
    case Handlers::Control:
    case Handlers::Reconnect:
        return 0;
    }
    return 0;
}

int SwitchLibrary::onTag(int session, int type, unsigned length, const unsigned char *payload,
                         uint32_t status)
{
    SwitchLibrary &self = instance();
    DeviceEntry *entry = self.table_.findBySession(session);
    if (entry == nullptr)
        return -1;
    switch (entry->handlers) {
    case Handlers::Polling:
        return self.poller_.onTag(*entry, type, length, payload, status);
    case Handlers::Control:
        return self.control_.onControlTag(*entry, type, length, payload, status);
    case Handlers::Reconnect:
        return self.control_.onReconnectTag(*entry, type, length, payload, status);
    }
    return 0;
}

int SwitchLibrary::onEnd(int session)
{
    SwitchLibrary &self = instance();
    DeviceEntry *entry = self.table_.findBySession(session);
    if (entry == nullptr)
        return -1;
    switch (entry->handlers) {
    case Handlers::Polling:
        return self.poller_.onEnd(*entry);
    case Handlers::Control:
        return self.control_.onControlEnd(*entry);
    case Handlers::Reconnect:
        return self.control_.onReconnectEnd(*entry);
    }
    return 0;
}

// zncp_lib asks here for a device's key; -1 for an identifier not in the table.
int SwitchLibrary::lookUpKey(unsigned char key[16], uint32_t deviceId)
{
    const DeviceEntry *entry = instance().table_.find(deviceId);
    if (entry == nullptr)
        return -1;
    std::memcpy(key, entry->key, sizeof entry->key);
    return 0;
}

void SwitchLibrary::onTimer(int handle, uint32_t argument)
{
    SwitchLibrary &self = instance();
    // The argument holds the entry index and the timer kind; an index outside the table gives
    // null.
    DeviceEntry *entry = self.table_.at(timerIndex(argument));
    if (!self.initialized_ || entry == nullptr || !entry->inUse())
        return;
    const TimerKind kind = timerKind(argument);
    uint16_t &slot = kind == TimerKind::Deadline ? entry->deadlineTimer : entry->timer;
    // A timer we no longer own (cancelled late, or its entry reused) does nothing.
    if (slot != uint16_t(handle))
        return;
    // Cleared before dispatch, so a handler that re-arms this timer stores its new handle in the
    // slot.
    slot = kNoTimer;  // fired: the host frees the handle
    switch (kind) {
    case TimerKind::PollTimeout:
        self.poller_.onTimeout(*entry);
        break;
    case TimerKind::ControlTimeout:
        self.control_.onControlTimeout(*entry);
        break;
    case TimerKind::Reconnect:
        self.control_.onReconnectTimer(*entry);
        break;
    case TimerKind::Deadline:
        self.control_.onDeadline(*entry);
        break;
    }
}

// The forwarders drop zncp_lib's context and use the stored host's. After a shut-down they return
// -1 or kNoTimer and do not call the host.
int SwitchLibrary::forwardSend(void *, const void *datagram, unsigned length, uint32_t ipv4, uint16_t port,
                               int reserved)
{
    const SwitchLibrary &self = instance();
    if (!self.initialized_)
        return -1;
    return self.hostConfig_.send(self.hostContext_, datagram, length, ipv4, port, reserved);
}

uint16_t SwitchLibrary::forwardTimerStart(void *, unsigned milliseconds, ZncpTimerProc callback,
                                          uint32_t argument)
{
    const SwitchLibrary &self = instance();
    if (!self.initialized_)
        return kNoTimer;
    return self.hostConfig_.timerStart(self.hostContext_, milliseconds, callback, argument);
}

uint16_t SwitchLibrary::forwardTimerRestart(void *, uint16_t handle, unsigned milliseconds)
{
    const SwitchLibrary &self = instance();
    if (!self.initialized_)
        return kNoTimer;
    return self.hostConfig_.timerRestart(self.hostContext_, handle, milliseconds);
}

uint16_t SwitchLibrary::forwardTimerCancel(void *, uint16_t handle)
{
    // Sessions are closed during the shut-down, while the host is still attached.
    const SwitchLibrary &self = instance();
    if (!self.initialized_)
        return kNoTimer;
    return self.hostConfig_.timerCancel(self.hostContext_, handle);
}

}  // namespace zncph

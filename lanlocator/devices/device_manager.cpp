#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/async_udp_socket.h"
#include "lanlocator/devices/configuration_file.h"
#include "lanlocator/devices/model_table.h"
#include "lanlocator/devices/zncp_api.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "platform/last_error.h"
#include "platform/tick_count.h"
#include "qscrt/inet_addr.h"
#include "qscrt/timers.h"
#include "zncp_lib/device_identity.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>

namespace ids = resources::ids;

namespace {

// Error codes of the manager's operations (the thread's last error).
constexpr uint32_t kErrorAlreadyStarted = 1;
constexpr uint32_t kErrorUnknownRecord = 6;
constexpr uint32_t kErrorNoMemory = 8;
constexpr uint32_t kErrorUnknownCommand = 22;
constexpr uint32_t kErrorLibraryRefused = 29;
constexpr uint32_t kErrorShutdownNotSent = 351;
constexpr uint32_t kErrorRestartNotSent = 352;
constexpr uint32_t kErrorNoLibrary = 632;
constexpr uint32_t kErrorDisabled = 4319;
constexpr uint32_t kErrorInvalidState = 5023;

constexpr uint32_t kTimersPerDevice = 32;
constexpr uint32_t kTickMs = 10;
constexpr uint32_t kConnectingRebuildTicks = 50;  // 500 ms
constexpr uint32_t kCommandRebuildTicks = 30;     // 300 ms
constexpr uint32_t kTicksPerSecond = 100;
constexpr uint32_t kPayloadWords = 29;          // at most 116 bytes are copied
constexpr uint32_t kMaxTimeoutSeconds = 86400;  // keeps time-out x 1000 within 32 bits
constexpr auto kRequestPoll = std::chrono::milliseconds(100);

// The demo device, which the manager plays itself.
constexpr uint32_t kDemoConnectMs = 5000;
constexpr uint32_t kDemoOnlineTicks = 30 * kTicksPerSecond;
constexpr uint32_t kDemoCommandMs = 10000;
constexpr uint32_t kDemoModeRecovery = 1;
constexpr uint32_t kDemoModeUpdate = 3;
constexpr uint32_t kDemoModeNormal = 4;

// Parameter-block words and mask bits of a report.
enum : uint32_t {
    kBitMode = 0x001,
    kBitWord2 = 0x002,
    kBitTag7 = 0x004,
    kBitTag2 = 0x008,
    kBitTag3 = 0x010,
    kBitTag4 = 0x020,
    kBitTag5 = 0x040,
    kBitTag6 = 0x080,
    kBitKind = 0x100,
    kBitResponse = 0x200,
};
enum : size_t {
    kWordChanged = 0,
    kWordMode = 1,
    kWord2 = 2,
    kWordTag7 = 3,
    kWordVersions = 4,
    kWordTag6 = 20,
    kWordKindHigh = 24,
    kWordKindLow = 25,
    kWordPresent = 26,
    kWordResponse = 27,
    kBlockWords = 28,
};

constexpr const char *kVersionFormat = "%01X.%01X.%02X.%04X";
constexpr const char *kTag6Format = "%u.%u.%u.%u";
constexpr const char *kKindFormat = "%u.%u";
constexpr uint32_t kVersionLabels[4] = {ids::kLabelVersion1, ids::kLabelVersion2, ids::kLabelVersion3,
                                        ids::kLabelVersion4};

CDeviceManager *sTimerOwner = nullptr;

std::string dotted(uint32_t address)
{
    char text[INETADDR_STR_SIZE];
    return inetaddr_to_str(address, text);
}

std::string text(uint32_t id)
{
    return resources::loadString(id).value_or(std::string());
}

std::string versionText(const uint32_t parts[4])
{
    return resources::formatText(kVersionFormat, {parts[0], parts[1], parts[2], parts[3]});
}

bool isDemoIdentifier(uint32_t deviceId)
{
    return (deviceId & zncp::kFactoryNumberMask) == zncp::kDemoFactoryNumber;
}

bool deadlinePassed(uint32_t deadline)
{
    return int32_t(platform::tickCount() - deadline) >= 0;
}

ZncpDeviceConfig libraryConfig(const DeviceConfiguration &c)
{
    ZncpDeviceConfig d{};
    d.size = 4;
    d.deviceId = c.deviceId;
    std::memcpy(d.key, c.key, sizeof c.key);
    d.address = c.address;
    d.port = c.port;
    d.period = std::min(c.timeout, kMaxTimeoutSeconds) * 1000;
    return d;
}

}  // namespace

struct CDeviceManager::Request {
    platform::Overlapped overlapped;  // first, so the port's record leads to the request
    RequestType type;
    uintptr_t first;
    uintptr_t second;
    intptr_t result = 0;
    uint32_t lastError = 0;
    std::atomic<bool> taken{false};
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;

    void finish(intptr_t value, uint32_t error)
    {
        std::lock_guard<std::mutex> guard(lock);
        result = value;
        lastError = error;
        done = true;
        signal.notify_all();
    }
};

CDeviceManager::CDeviceManager()
    : m_libraryName(ZNCP_API::kLibraryName), m_broadcastAddress(INADDR_BROADCAST), m_slots(kCapacity, nullptr)
{
}

CDeviceManager::~CDeviceManager()
{
    stop();
    if (m_started)
        writeConfiguration();
    destroyAllRecords();
}

void CDeviceManager::setWorkDirectory(const std::string &directory)
{
    m_workDirectory = directory;
}

std::string CDeviceManager::configurationPath() const
{
    return m_workDirectory.empty() ? std::string(kConfigFileName) : m_workDirectory + "/" + kConfigFileName;
}

void CDeviceManager::setBroadcastTarget(uint32_t address, uint16_t port)
{
    m_broadcastAddress = address;
    m_broadcastPort = port;
}

bool CDeviceManager::start()
{
    if (m_started) {
        platform::setLastError(kErrorAlreadyStarted);
        return false;
    }
    try {
        m_records.reserve(kCapacity);
    } catch (const std::bad_alloc &) {
        platform::setLastError(kErrorNoMemory);
        return false;
    }
    CConfigurationFile::read(*this);
    if (!completion_thread::start()) {
        const uint32_t error = platform::lastError();
        destroyAllRecords();
        platform::setLastError(error);
        return false;
    }
    m_started = true;
    return true;
}

// ---- device list ----

size_t CDeviceManager::count() const
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return m_records.size();
}

CDeviceRecord *CDeviceManager::device(size_t index) const
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return index < m_records.size() ? m_records[index] : nullptr;
}

std::vector<CDeviceRecord *> CDeviceManager::devices() const
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return m_records;
}

bool CDeviceManager::isKnown(const CDeviceRecord *record) const
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return record && std::find(m_records.begin(), m_records.end(), record) != m_records.end();
}

CDeviceRecord *CDeviceManager::recordOfSlot(uint32_t slot) const
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return slot < m_slots.size() ? m_slots[slot] : nullptr;
}

std::string CDeviceManager::defaultName() const
{
    const std::string name = text(ids::kDefaultDeviceName);
    return name.empty() ? std::string("Unnamed") : name;
}

namespace {

// Cuts UTF-8 text to at most max bytes without splitting a character.
std::string truncated(std::string s, size_t max)
{
    if (s.size() <= max)
        return s;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    s.resize(end);
    return s;
}

}  // namespace

std::string CDeviceManager::uniqueName(const std::string &wanted, const CDeviceRecord *self) const
{
    const std::string base =
        truncated(wanted.empty() ? defaultName() : wanted, DeviceConfiguration::kMaxNameLength);
    const std::vector<CDeviceRecord *> others = devices();
    auto taken = [&](const std::string &name) {
        for (CDeviceRecord *r : others) {
            if (r == self)
                continue;
            std::lock_guard<std::recursive_mutex> guard(r->lock);
            if (name == r->config.name)
                return true;
        }
        return false;
    };
    if (!taken(base))
        return base;
    for (size_t n = 2;; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        const std::string candidate =
            truncated(base, DeviceConfiguration::kMaxNameLength - suffix.size()) + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

CDeviceRecord *CDeviceManager::findDuplicate(const CDeviceRecord *self, const DeviceConfiguration &c) const
{
    for (CDeviceRecord *r : devices()) {
        if (r == self)
            continue;
        std::lock_guard<std::recursive_mutex> guard(r->lock);
        const DeviceConfiguration &o = r->config;
        const bool sameAddress = c.address != 0 && c.address == o.address && c.enabled && o.enabled;
        const bool sameDevice = c.modelCode == o.modelCode && c.factoryNumber == o.factoryNumber;
        if (sameAddress || sameDevice)
            return r;
    }
    return nullptr;
}

CDeviceRecord *CDeviceManager::createRecord()
{
    CDeviceRecord *record = new (std::nothrow) CDeviceRecord(this);
    if (!record) {
        platform::setLastError(kErrorNoMemory);
        return nullptr;
    }
    const std::string name = uniqueName(std::string(), record);
    std::memcpy(record->config.name, name.data(), name.size());
    record->config.name[name.size()] = 0;
    record->eventLog.setDirectory(m_workDirectory);
    record->eventLog.setName(name);
    return record;
}

CDeviceRecord *CDeviceManager::addRecord()
{
    if (count() >= kCapacity) {
        platform::setLastError(0);
        return nullptr;
    }
    CDeviceRecord *record = createRecord();
    if (!record)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        const auto free = std::find(m_slots.begin(), m_slots.end(), nullptr);
        record->timerSlot = uint32_t(free - m_slots.begin());
        *free = record;
        m_records.push_back(record);
    }
    rebuildParameterList(record);
    registerRecord(record);  // without the library the record simply stays unregistered
    return record;
}

bool CDeviceManager::removeRecord(CDeviceRecord *record)
{
    if (!isKnown(record)) {
        platform::setLastError(kErrorUnknownRecord);
        return false;
    }
    uint32_t registered;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        registered = record->registeredId;
        stopTimer0(record);
    }
    if (registered) {
        if (isDemoIdentifier(registered)) {
            std::lock_guard<std::recursive_mutex> guard(record->lock);
            record->registeredId = 0;
        } else if (!unregisterRecord(record)) {
            return false;  // the library still polls it: keep the record it reports to
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_records.erase(std::find(m_records.begin(), m_records.end(), record));
        m_slots[record->timerSlot] = nullptr;
    }
    delete record;
    writeConfiguration();
    return true;
}

void CDeviceManager::destroyAllRecords()
{
    std::vector<CDeviceRecord *> records;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        records.swap(m_records);
        std::fill(m_slots.begin(), m_slots.end(), nullptr);
    }
    for (CDeviceRecord *r : records)
        delete r;
}

void CDeviceManager::finishRecord(CDeviceRecord *record)
{
    if (CDeviceRecord *other = findDuplicate(record, record->configuration())) {
        std::string otherName;
        {
            std::lock_guard<std::recursive_mutex> guard(other->lock);
            otherName = other->config.name;
        }
        record->eventLog.addMessage(ids::kLogDuplicateDevice, otherName);
    }
    rebuildParameterList(record);
}

// ---- requests ----

intptr_t CDeviceManager::request(RequestType type, uintptr_t first, uintptr_t second)
{
    // On the completion thread itself, or when no thread serves the port, the request
    // runs here; the libraries are only ever loaded while the thread runs.
    if (isCurrentThread() || !isStarted() || m_threadEnded.load()) {
        platform::setLastError(0);
        return execute(type, first, second);
    }
    Request r;
    r.type = type;
    r.first = first;
    r.second = second;
    if (!post(0, kRequestKey, &r.overlapped)) {
        platform::setLastError(0);
        return execute(type, first, second);
    }
    std::unique_lock<std::mutex> lock(r.lock);
    while (!r.signal.wait_for(lock, kRequestPoll, [&] { return r.done; })) {
        if (m_threadEnded.load() && !r.taken.exchange(true)) {
            lock.unlock();
            platform::setLastError(0);
            const intptr_t result = execute(type, first, second);
            r.finish(result, platform::lastError());
            lock.lock();
        }
    }
    platform::setLastError(r.lastError);
    return r.result;
}

intptr_t CDeviceManager::execute(RequestType type, uintptr_t first, uintptr_t second)
{
    CDeviceRecord *record = reinterpret_cast<CDeviceRecord *>(first);
    switch (type) {
    case kRequestAdd:
        return reinterpret_cast<intptr_t>(addRecord());
    case kRequestDelete:
        return removeRecord(record);
    case kRequestApply:
        if (!isKnown(record)) {
            platform::setLastError(kErrorUnknownRecord);
            return false;
        }
        return registerRecord(record);
    case kRequestCommand:
        return executeCommand(record, second);
    }
    return 0;
}

CDeviceRecord *CDeviceManager::addDevice()
{
    return reinterpret_cast<CDeviceRecord *>(request(kRequestAdd, 0, 0));
}

bool CDeviceManager::deleteDevice(CDeviceRecord *record)
{
    return request(kRequestDelete, reinterpret_cast<uintptr_t>(record), 0) != 0;
}

bool CDeviceManager::applyConfiguration(CDeviceRecord *record, DeviceConfiguration &edited)
{
    if (!isKnown(record)) {
        platform::setLastError(kErrorUnknownRecord);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        if (record->config == edited)
            return true;
    }
    DeviceConfiguration block = edited;
    block.normalise();
    const std::string name = uniqueName(block.name, record);
    std::memset(block.name, 0, sizeof block.name);
    std::memcpy(block.name, name.data(), name.size());
    CDeviceRecord *duplicate = findDuplicate(record, block);
    std::string duplicateName;
    if (duplicate) {
        block.enabled = 0;
        std::lock_guard<std::recursive_mutex> guard(duplicate->lock);
        duplicateName = duplicate->config.name;
    }
    bool renamed;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        renamed = std::strcmp(record->config.name, block.name) != 0;
        record->config = block;
    }
    if (renamed)
        record->eventLog.setName(name);
    edited = block;
    record->eventLog.addMessage(ids::kLogConfigurationChanged);
    if (duplicate)
        record->eventLog.addMessage(ids::kLogDuplicateDevice, duplicateName);
    rebuildParameterList(record);
    const bool applied = request(kRequestApply, reinterpret_cast<uintptr_t>(record), 0) != 0;
    const uint32_t error = platform::lastError();
    writeConfiguration();
    platform::setLastError(error);
    return applied;
}

// ---- commands ----

bool CDeviceManager::rebootInRecoverMode(CDeviceRecord *record)
{
    return sendCommand(record, kRebootInRecoverMode, kCommandRestart, 1, 0);
}

bool CDeviceManager::rebootInUpdateMode(CDeviceRecord *record, bool flag)
{
    return sendCommand(record, kRebootInUpdateMode, kCommandRestart, 3, flag);
}

bool CDeviceManager::rebootInNormalMode(CDeviceRecord *record, bool flag)
{
    return sendCommand(record, kRebootInNormalMode, kCommandRestart, 4, flag);
}

bool CDeviceManager::shutdown(CDeviceRecord *record)
{
    return sendCommand(record, kShutdown, kCommandShutdown, 0, 0);
}

bool CDeviceManager::sendCommand(CDeviceRecord *record, const char *literal, CommandType type, uint32_t code,
                                 uint32_t flag)
{
    if (!isKnown(record)) {
        platform::setLastError(kErrorUnknownRecord);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        if (record->state < kStateOnline || record->pendingCommand) {
            platform::setLastError(kErrorInvalidState);
            return false;
        }
        record->pendingCommand = literal;
        record->commandDeadline = 0;
        record->commandResult = 0;
    }
    const uintptr_t packed = uintptr_t(type) | (uintptr_t(code) << 8) | (uintptr_t(flag ? 1 : 0) << 16);
    const intptr_t error = request(kRequestCommand, reinterpret_cast<uintptr_t>(record), packed);
    if (error == 0)
        return true;
    record->eventLog.addError(ids::kLogCommandNotSent, int(error), literal);
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        if (record->pendingCommand == literal)
            record->pendingCommand = nullptr;
    }
    platform::setLastError(uint32_t(error));
    return false;
}

intptr_t CDeviceManager::executeCommand(CDeviceRecord *record, uintptr_t packed)
{
    if (!isKnown(record))
        return kErrorUnknownRecord;
    const auto type = CommandType(packed & 0xFF);
    const uint32_t code = (packed >> 8) & 0xFF;
    const uint32_t flag = (packed >> 16) & 1;
    if (type != kCommandRestart && type != kCommandShutdown)
        return kErrorUnknownCommand;
    const DeviceConfiguration config = record->configuration();
    if (config.isDemo()) {
        const uint32_t accepted[] = {12, 0, kDemoCommandMs};
        controlAccepted(record, accepted);
        return 0;
    }
    if (!m_api)
        return kErrorNoLibrary;
    uint32_t id;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        id = record->registeredId;
    }
    const auto tag = reinterpret_cast<uintptr_t>(record);
    if (type == kCommandRestart) {
        const uint32_t parameters[] = {12, code, flag};
        return m_api->ZNCPH_DeviceControl(id, 1, parameters, tag) == 0 ? 0 : kErrorRestartNotSent;
    }
    const uint32_t parameters[] = {4};
    return m_api->ZNCPH_DeviceControl(id, 2, parameters, tag) == 0 ? 0 : kErrorShutdownNotSent;
}

// ---- registration ----

bool CDeviceManager::registerRecord(CDeviceRecord *record)
{
    if (!m_api) {
        platform::setLastError(kErrorNoLibrary);
        return false;
    }
    const DeviceConfiguration config = record->configuration();
    uint32_t registered;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        registered = record->registeredId;
    }
    if (registered) {
        if (registered != config.deviceId) {
            if (!unregisterRecord(record))
                return false;
            return registerRecord(record);
        }
        if (!config.enabled)
            return unregisterRecord(record);
        if (config.isDemo())
            return true;
        const ZncpDeviceConfig device = libraryConfig(config);
        if (m_api->ZNCPH_ChangeDeviceParameters(&device) != 0) {
            platform::setLastError(kErrorLibraryRefused);
            return false;
        }
        return true;
    }
    if (!config.enabled) {
        platform::setLastError(kErrorDisabled);
        return false;
    }
    // Registered first, so the link events of the first poll find the record in state 3.
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        record->registeredId = config.deviceId;
    }
    record->notifyChanged();
    setState(record, kStateNotAnswering);
    if (!config.isDemo()) {
        const ZncpDeviceConfig device = libraryConfig(config);
        if (m_api->ZNCPH_AddDeviceToList(&device, reinterpret_cast<uintptr_t>(record)) != 0) {
            {
                std::lock_guard<std::recursive_mutex> guard(record->lock);
                record->registeredId = 0;
            }
            record->notifyChanged();
            setState(record, kStateNotRegistered);
            platform::setLastError(kErrorLibraryRefused);
            return false;
        }
    }
    return true;
}

bool CDeviceManager::unregisterRecord(CDeviceRecord *record)
{
    if (!m_api) {
        platform::setLastError(kErrorNoLibrary);
        return false;
    }
    uint32_t id;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        id = record->registeredId;
    }
    if (!isDemoIdentifier(id) && m_api->ZNCPH_RemoveDeviceFromList(id) != 0) {
        platform::setLastError(kErrorDisabled);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        record->registeredId = 0;
    }
    record->notifyChanged();
    setState(record, kStateNotRegistered);
    return true;
}

void CDeviceManager::registerAll()
{
    for (CDeviceRecord *r : devices())
        registerRecord(r);
}

// ---- the completion thread ----

bool CDeviceManager::initialise()
{
    if (!completion_thread::initialise())
        return false;
    if (init_timers(kCapacity * kTimersPerDevice) != 0) {
        platform::setLastError(kErrorNoMemory);
        return false;
    }
    m_schedule.reset(kCapacity * kTimersPerDevice);
    sTimerOwner = this;
    m_socket = std::make_unique<sockets::async_udp_socket>(port(), kSocketKey, this);
    if (!m_socket->open(0))
        return false;  // exit() releases what was made; start() reports the error
    m_localPort = m_socket->localPort();
    auto api = std::make_unique<ZNCP_API>(this);
    if (api->load(m_libraryName.c_str(), eventCallback)) {
        m_api = std::move(api);
        m_apiLoaded = true;
        registerAll();
    }
    m_lastStep = platform::tickCount();
    return true;
}

int CDeviceManager::exit(int runResult)
{
    m_api.reset();
    m_apiLoaded = false;
    m_socket.reset();
    m_localPort = 0;
    delete_timers();
    sTimerOwner = nullptr;
    for (CDeviceRecord *r : devices()) {
        std::lock_guard<std::recursive_mutex> guard(r->lock);
        r->timers.fill(CDeviceRecord::kNoTimer);
    }
    m_threadEnded = true;
    return runResult;
}

bool CDeviceManager::onPacket(uint32_t bytes, uintptr_t key, platform::Overlapped *overlapped)
{
    if (key == kSocketKey) {
        sockets::owned_overlapped::ownerOf(overlapped)->onPacket(bytes, overlapped);
    } else if (key == kRequestKey) {
        Request *r = reinterpret_cast<Request *>(overlapped);
        if (!r->taken.exchange(true)) {
            platform::setLastError(0);
            const intptr_t result = execute(r->type, r->first, r->second);
            r->finish(result, platform::lastError());
        }
    }
    stepTimers();
    return true;
}

void CDeviceManager::onIdle()
{
    stepTimers();
}

int CDeviceManager::setTimer(uint32_t ticks, timer_callback callback, uint32_t argument)
{
    const int id = set_timer(ticks, callback, argument);
    // A timer of delay 0 runs with the next tick's timers.
    m_schedule.armed(id, absolute_time() + std::max<uint32_t>(ticks, 1));
    return id;
}

int CDeviceManager::resetTimer(uint16_t id, uint32_t ticks)
{
    const int result = reset_timer(id, ticks);
    if (result >= 0)
        m_schedule.armed(id, absolute_time() + std::max<uint32_t>(ticks, 1));
    return result;
}

int CDeviceManager::clearTimer(uint16_t id)
{
    m_schedule.cleared(id);
    return clear_timer(id);
}

int CDeviceManager::waitTime()
{
    const std::optional<uint32_t> ticks = m_schedule.ticksUntilNext(absolute_time());
    if (!ticks)
        return kLongestWaitMs;
    const uint64_t dueMs = uint64_t(*ticks) * kTickMs;
    const uint32_t sinceStep = platform::tickCount() - m_lastStep;
    return dueMs > sinceStep ? int(std::min<uint64_t>(dueMs - sinceStep, kLongestWaitMs)) : 0;
}

void CDeviceManager::stepTimers()
{
    const uint32_t elapsed = platform::tickCount() - m_lastStep;
    if (elapsed < kTickMs)
        return;
    const uint32_t ticks = elapsed / kTickMs;
    m_lastStep += ticks * kTickMs;
    for (uint32_t i = 0; i < ticks; ++i) {
        if (wheels_rotator())
            run_task_timer();
    }
    run_task_timer();
}

int CDeviceManager::send(const void *datagram, unsigned length, uint32_t address, uint16_t port)
{
    if (!m_socket)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = address;
    if (address == 0) {
        to.sin_addr.s_addr = m_broadcastAddress;
        if (m_broadcastPort)
            to.sin_port = m_broadcastPort;
    }
    if (m_socket->sendTo(datagram, length, to) >= 0)
        return 0;
    const uint32_t error = platform::lastError();
    return error == platform::kErrorInProgress || error == platform::kErrorIoPending ? 0 : -1;
}

void CDeviceManager::datagramReceived(uint32_t address, uint16_t port, const uint8_t *data, unsigned length)
{
    if (m_api)
        m_api->ZNCPH_UDP_HandleReceivedPacket(data, length, address, port, 0);
}

// ---- events and states ----

int CDeviceManager::eventCallback(int kind, const void *payload, uintptr_t tag)
{
    CDeviceRecord *record = reinterpret_cast<CDeviceRecord *>(tag);
    if (!record)
        return -1;
    if (kind < 0 || kind > 4 || !payload)
        return 0;
    // A tag is trusted only while the record is in its manager's list.
    if (!record->manager->isKnown(record))
        return -1;
    uint32_t words[kPayloadWords] = {};
    uint32_t size;
    std::memcpy(&size, payload, sizeof size);
    std::memcpy(words, payload, std::min<size_t>(std::max<uint32_t>(size, sizeof size), sizeof words));
    record->manager->handleEvent(record, kind, words);
    return 0;
}

void CDeviceManager::handleEvent(CDeviceRecord *record, int kind, const uint32_t *payload)
{
    switch (kind) {
    case ZNCPH_EVENT_PARAMETERS:
        storeReport(record, payload + 1);
        break;
    case ZNCPH_EVENT_CONTROL_ACCEPTED:
        controlAccepted(record, payload);
        break;
    case ZNCPH_EVENT_CONTROL_RESULT:
        controlResult(record, int(payload[1]));
        break;
    case ZNCPH_EVENT_LINK:
        linkEvent(record, payload[1]);
        break;
    default:
        record->eventLog.addMessage(ids::kLogDeviceMessage, payload[1]);
        break;
    }
}

void CDeviceManager::storeReport(CDeviceRecord *record, const uint32_t *block)
{
    const uint32_t changed = block[kWordChanged];
    if (changed == 0)
        return;
    ReportedParameters p;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        ReportedParameters &r = record->reported;
        r.changedMask = changed;
        r.presentMask = block[kWordPresent];
        if (changed & kBitMode)
            r.mode = block[kWordMode];
        if (changed & kBitWord2)
            r.word2 = block[kWord2];
        if (changed & kBitTag7)
            r.tag7Address = block[kWordTag7];
        if (changed & kBitResponse)
            r.responseAddress = block[kWordResponse];
        for (int v = 0; v < 4; ++v)
            if (changed & (kBitTag2 << v))
                std::memcpy(r.versions[v], block + kWordVersions + 4 * v, sizeof r.versions[v]);
        if (changed & kBitTag6)
            std::memcpy(r.tag6, block + kWordTag6, sizeof r.tag6);
        if (changed & kBitKind) {
            r.kindHigh = block[kWordKindHigh];
            r.kindLow = block[kWordKindLow];
        }
        p = r;
    }
    eventlog::CEventLog &log = record->eventLog;
    log.addMessage(ids::kLogParametersReceived);
    if (changed & kBitMode)
        log.addMessage(ids::kLogModeReported, text(ids::modeName(p.mode)));
    if (changed & kBitTag7)
        log.addMessage(ids::kLogTag7Address, dotted(p.tag7Address));
    if (changed & kBitResponse)
        log.addMessage(ids::kLogResponseAddress, dotted(p.responseAddress));
    for (int v = 0; v < 4; ++v)
        if (changed & (kBitTag2 << v))
            log.addMessage(ids::kLogParameterChanged, text(kVersionLabels[v]), versionText(p.versions[v]));
    if (changed & kBitTag6)
        log.addMessage(ids::kLogParameterChanged, text(ids::kLabelTag6),
                       resources::formatText(kTag6Format, {p.tag6[0], p.tag6[1], p.tag6[2], p.tag6[3]}));
    if (changed & kBitKind)
        log.addMessage(ids::kLogParameterChanged, text(ids::kLabelKindNibbles),
                       resources::formatText(kKindFormat, {p.kindHigh, p.kindLow}));
    rebuildParameterList(record);
}

void CDeviceManager::controlAccepted(CDeviceRecord *record, const uint32_t *payload)
{
    const char *literal;
    const uint32_t deadlineMs = payload[2];
    const int result = int(payload[1]);
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        literal = record->pendingCommand;
        if (!literal)
            return;
        record->commandDeadline = platform::tickCount() + deadlineMs;
        record->commandResult = result;
    }
    if (result == 0)
        record->eventLog.addMessage(ids::kLogCommandAccepted, literal, deadlineMs / 1000);
    else
        record->eventLog.addMessage(ids::kLogCommandFailed, literal, result);
    if (std::strstr(literal, "Reboot"))
        setState(record, kStateRestarting);
    else if (std::strstr(literal, "Shutdown"))
        setState(record, kStateShuttingDown);
}

void CDeviceManager::controlResult(CDeviceRecord *record, int code)
{
    const char *literal;
    int state;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        literal = record->pendingCommand;
        if (!literal)
            return;
        record->commandResult = code;
        record->pendingCommand = nullptr;
        state = record->state;
    }
    if (code == 0)
        record->eventLog.addMessage(ids::kLogCommandDone, literal);
    else
        record->eventLog.addMessage(ids::kLogCommandFailed, literal, code);
    if (state > kStateOnline)
        setState(record, kStateOnline);
    else
        record->notifyChanged();  // the command's end changes what views show
}

void CDeviceManager::linkEvent(CDeviceRecord *record, uint32_t code)
{
    const int state = record->currentState();
    switch (code) {
    case 0:
    case 4:
        setState(record, kStateIdle);
        break;
    case 1:
        setState(record, kStateNotAnswering);
        break;
    case 2:
        if (state < kStateOnline)
            setState(record, kStateConnecting);
        break;
    case 3:
        if (state < kStateOnline)
            setState(record, kStateOnline);
        break;
    default:
        break;
    }
}

void CDeviceManager::setState(CDeviceRecord *record, int state)
{
    bool demo;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        const int old = record->state;
        if (old == state)
            return;
        demo = record->config.isDemo();
        const bool animated = old == kStateConnecting || old == kStateRestarting || old == kStateShuttingDown;
        if (animated || (demo && (old == kStateNotAnswering || old == kStateOnline)))
            stopTimer0(record);
        record->state = state;
        switch (state) {
        case kStateNotRegistered:
            record->reported = {};
            record->pendingCommand = nullptr;
            break;
        case kStateConnecting:
            startTimer0(record, kConnectingRebuildTicks);
            record->demoDeadline = platform::tickCount() + kDemoConnectMs;
            break;
        case kStateNotAnswering:
            record->reported = {};
            if (demo)
                startTimer0(record, std::min(record->config.timeout, kMaxTimeoutSeconds) * kTicksPerSecond);
            break;
        case kStateOnline:
            record->reported = {};
            if (demo)
                startTimer0(record, kDemoOnlineTicks);
            break;
        case kStateRestarting:
        case kStateShuttingDown:
            startTimer0(record, kCommandRebuildTicks);
            break;
        default:
            break;
        }
    }
    record->eventLog.addMessage(ids::kLogStateChanged, text(ids::stateName(state)));
    if (demo && state == kStateOnline) {
        demoReport(record);
        controlResult(record, 0);
    }
    rebuildParameterList(record);
}

void CDeviceManager::demoReport(CDeviceRecord *record)
{
    const char *command;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        command = record->pendingCommand;
    }
    uint32_t mode = kDemoModeNormal;
    if (command == kRebootInRecoverMode)
        mode = kDemoModeRecovery;
    else if (command == kRebootInUpdateMode)
        mode = kDemoModeUpdate;
    uint32_t block[kBlockWords] = {};
    const uint32_t present =
        kBitMode | kBitTag7 | kBitTag2 | kBitTag3 | kBitTag4 | kBitTag5 | kBitTag6 | kBitKind | kBitResponse;
    block[kWordChanged] = present;
    block[kWordPresent] = present;
    block[kWordMode] = mode;
    block[kWordTag7] = inetaddr("192.168.10.1");
    block[kWordResponse] = inetaddr("192.168.10.100");
    const uint32_t versions[4][4] = {
        {1, 2, 0x10, 0x0815}, {1, 0, 0x03, 0x0042}, {2, 1, 0x00, 0x1001}, {0, 9, 0x21, 0x0007}};
    std::memcpy(block + kWordVersions, versions, sizeof versions);
    const uint32_t tag6[4] = {3, 14, 15, 92};
    std::memcpy(block + kWordTag6, tag6, sizeof tag6);
    block[kWordKindHigh] = 2;
    block[kWordKindLow] = 1;
    storeReport(record, block);
}

void CDeviceManager::rebuildParameterList(CDeviceRecord *record)
{
    DeviceConfiguration c;
    ReportedParameters p;
    int state;
    uint32_t last;
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        if (record->reported.presentMask & kBitResponse)
            record->lastAddress = record->reported.responseAddress;
        c = record->config;
        p = record->reported;
        state = record->state;
        last = record->lastAddress;
    }
    c.normalise();
    const DeviceModel *model = modelByCode(c.modelCode);
    const std::string notSet = text(ids::kNotSet);
    const std::string unknown = text(ids::kUnknownAddress);
    const std::string mac = deviceMacText(c.deviceId);

    eventlog::CDeviceParamEventLog &list = record->parameterList;
    list.beginUpdate();
    list.clear();
    list.addPair(ids::kLabelName, "%s", c.name);
    list.addPair(ids::kLabelModel, "%s", model ? text(model->nameId) : std::string("unknown"));
    list.addPair(ids::kLabelFactoryNumber, "%u", c.factoryNumber);
    list.addPair(ids::kLabelState, "%s", text(ids::stateName(state)));
    list.addPair(ids::kLabelAddress, "%s", c.address ? dotted(c.address) : notSet);
    list.addPair(ids::kLabelPort, "%s", c.port ? std::to_string(ntohs(c.port)) : notSet);
    list.addPair(ids::kLabelMac, "%s", mac);
    list.addPair(ids::kLabelLastAddress, "%s", last ? dotted(last) : unknown);
    if (p.presentMask & kBitResponse)
        list.addPair(ids::kLabelResponseAddress, "%s", dotted(p.responseAddress));
    if (p.presentMask & kBitTag7)
        list.addPair(ids::kLabelTag7Address, "%s", p.tag7Address ? dotted(p.tag7Address) : unknown);
    if (p.presentMask & kBitMode)
        list.addPair(ids::kLabelMode, "%s", text(ids::modeName(p.mode)));
    if (p.presentMask & kBitKind)
        list.addPair(ids::kLabelKindNibbles, kKindFormat, p.kindHigh, p.kindLow);
    if (p.presentMask & kBitTag6)
        list.addPair(ids::kLabelTag6, kTag6Format, p.tag6[0], p.tag6[1], p.tag6[2], p.tag6[3]);
    if (p.presentMask & kBitTag5)
        list.addPair(ids::kLabelVersion4, "%s", versionText(p.versions[3]));
    for (int v = 0; v < 3; ++v)
        if (p.presentMask & (kBitTag2 << v))
            list.addPair(kVersionLabels[v], "%s", versionText(p.versions[v]));
    list.endUpdate();
    record->notifyChanged();
}

// ---- timer 0 ----

void CDeviceManager::startTimer0(CDeviceRecord *record, uint32_t ticks)
{
    uint16_t &handle = record->timers[0];
    if (handle != CDeviceRecord::kNoTimer && resetTimer(handle, ticks) >= 0)
        return;
    const int id = setTimer(ticks, timer0Callback, record->timerSlot);
    handle = id < 0 ? CDeviceRecord::kNoTimer : uint16_t(id);
}

void CDeviceManager::stopTimer0(CDeviceRecord *record)
{
    uint16_t &handle = record->timers[0];
    if (handle != CDeviceRecord::kNoTimer)
        clearTimer(handle);
    handle = CDeviceRecord::kNoTimer;
}

void CDeviceManager::timer0Callback(int id, uint32_t slot)
{
    if (!sTimerOwner)
        return;
    if (CDeviceRecord *record = sTimerOwner->recordOfSlot(slot))
        sTimerOwner->timer0Fired(record, id);
}

void CDeviceManager::timer0Fired(CDeviceRecord *record, int id)
{
    int next = -1;       // state to enter, or -1
    uint32_t again = 0;  // ticks until the timer runs again, or 0
    {
        std::lock_guard<std::recursive_mutex> guard(record->lock);
        if (record->timers[0] != id)
            return;
        const bool demo = record->config.isDemo();
        switch (record->state) {
        case kStateConnecting:
            if (demo && deadlinePassed(record->demoDeadline))
                next = kStateOnline;
            else
                again = kConnectingRebuildTicks;
            break;
        case kStateRestarting:
        case kStateShuttingDown:
            if (demo && deadlinePassed(record->commandDeadline))
                next = kStateNotAnswering;
            else
                again = kCommandRebuildTicks;
            break;
        case kStateNotAnswering:
            if (demo)
                next = kStateConnecting;
            break;
        case kStateOnline:
            if (demo)
                next = kStateNotAnswering;
            break;
        default:
            break;
        }
        if (again)
            resetTimer(uint16_t(id), again);
        else
            record->timers[0] = CDeviceRecord::kNoTimer;  // fired once, freed by the wheel
    }
    if (next >= 0)
        setState(record, next);
    else if (again)
        rebuildParameterList(record);
}

bool CDeviceManager::writeConfiguration()
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    return CConfigurationFile::write(*this);
}

// Requests from other threads, run on the completion thread while the caller waits.
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/device_manager_internal.h"
#include "platform/last_error.h"

#include <chrono>
#include <condition_variable>
#include <cstring>

using namespace device_manager_detail;

namespace {

constexpr auto kRequestPoll = std::chrono::milliseconds(100);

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

void CDeviceManager::serveRequest(platform::Overlapped *overlapped)
{
    Request *r = reinterpret_cast<Request *>(overlapped);
    if (!r->taken.exchange(true)) {
        platform::setLastError(0);
        const intptr_t result = execute(r->type, r->first, r->second);
        r->finish(result, platform::lastError());
    }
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
        return applyEdited(record, *reinterpret_cast<DeviceConfiguration *>(second));
    case kRequestCommand:
        return executeCommand(record, second);
    case kRequestReload:
        return reconcile(*reinterpret_cast<CDeviceManager *>(first),
                         *reinterpret_cast<ReloadSummary *>(second));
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
    return request(kRequestApply, reinterpret_cast<uintptr_t>(record),
                   reinterpret_cast<uintptr_t>(&edited)) != 0;
}

// On the completion thread, so that the parameter list is only ever rebuilt there and names
// and duplicates are settled one apply, add or delete at a time.
bool CDeviceManager::applyEdited(CDeviceRecord *record, DeviceConfiguration &edited)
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
    const bool applied = registerRecord(record);
    const uint32_t error = platform::lastError();
    writeConfiguration();
    platform::setLastError(error);
    return applied;
}

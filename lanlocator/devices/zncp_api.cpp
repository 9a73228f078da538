#include "lanlocator/devices/zncp_api.h"

#include "lanlocator/devices/device_manager.h"

#include <cstdlib>

namespace {

// One wheel tick is 10 ms.
constexpr unsigned kMillisecondsPerTick = 10;
constexpr uint16_t kNoTimer = 0xFFFF;

ZNCP_API *apiOf(void *context)
{
    return static_cast<ZNCP_API *>(context);
}

int hostSend(void *context, const void *datagram, unsigned length, uint32_t address, uint16_t port, int)
{
    return apiOf(context)->manager()->send(datagram, length, address, port);
}

uint16_t hostTimerStart(void *context, unsigned milliseconds, ZncpTimerProc callback, uint32_t argument)
{
    const int handle =
        apiOf(context)->manager()->setTimer(milliseconds / kMillisecondsPerTick, callback, argument);
    return handle < 0 ? kNoTimer : uint16_t(handle);
}

uint16_t hostTimerRestart(void *context, uint16_t handle, unsigned milliseconds)
{
    const int result = apiOf(context)->manager()->resetTimer(handle, milliseconds / kMillisecondsPerTick);
    return result < 0 ? kNoTimer : uint16_t(result);
}

uint16_t hostTimerCancel(void *context, uint16_t handle)
{
    const int result = apiOf(context)->manager()->clearTimer(handle);
    return result < 0 ? kNoTimer : uint16_t(result);
}

void *hostAlloc(void *, unsigned size)
{
    return std::malloc(size);
}

int hostFree(void *, void *pointer)
{
    std::free(pointer);
    return 0;
}

}  // namespace

ZNCP_API::ZNCP_API(CDeviceManager *manager) : m_manager(manager)
{
}

ZNCP_API::~ZNCP_API()
{
    if (m_initialised && ZNCPH_Shutdown)
        ZNCPH_Shutdown();
    m_initialised = false;
    m_library.unload();
    clearEntryPoints();
}

bool ZNCP_API::resolveEntryPoints()
{
    auto take = [this](auto &entry, const char *name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(m_library.symbol(name));
        return entry != nullptr;
    };
    // Every entry point is looked up, so each missing one is known to be missing.
    bool all = take(ZNCPH_Initialize, "ZNCPH_Initialize");
    all &= take(ZNCPH_Shutdown, "ZNCPH_Shutdown");
    all &= take(ZNCPH_AddDeviceToList, "ZNCPH_AddDeviceToList");
    all &= take(ZNCPH_RemoveDeviceFromList, "ZNCPH_RemoveDeviceFromList");
    all &= take(ZNCPH_ChangeDeviceParameters, "ZNCPH_ChangeDeviceParameters");
    all &= take(ZNCPH_DeviceControl, "ZNCPH_DeviceControl");
    all &= take(ZNCPH_UDP_HandleReceivedPacket, "ZNCPH_UDP_HandleReceivedPacket");
    return all;
}

void ZNCP_API::clearEntryPoints()
{
    ZNCPH_Initialize = nullptr;
    ZNCPH_Shutdown = nullptr;
    ZNCPH_AddDeviceToList = nullptr;
    ZNCPH_RemoveDeviceFromList = nullptr;
    ZNCPH_ChangeDeviceParameters = nullptr;
    ZNCPH_DeviceControl = nullptr;
    ZNCPH_UDP_HandleReceivedPacket = nullptr;
}

bool ZNCP_API::load(const char *libraryName, ZncphEventProc event)
{
    if (!m_library.load(libraryName) || !resolveEntryPoints()) {
        m_library.unload();
        clearEntryPoints();
        return false;
    }
    ZncpHostConfig config{};
    config.size = sizeof config;
    config.send = hostSend;
    config.timerStart = hostTimerStart;
    config.timerRestart = hostTimerRestart;
    config.timerCancel = hostTimerCancel;
    config.memAlloc = hostAlloc;
    config.memFree = hostFree;
    config.keyLookup = nullptr;  // the switch library puts its own in
    m_initialised = ZNCPH_Initialize(&config, event, this) == 0;
    return m_initialised;
}

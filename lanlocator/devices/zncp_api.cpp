/*
 * Loads the switch library at run time, resolves its entry points and gives it host callbacks that
 * route datagrams, timers and memory to the device manager. load() builds the host configuration
 * from LocatorHost's static functions and passes this object to ZNCPH_Initialize; each callback
 * casts its context back to ZNCP_API to reach the manager. The destructor shuts the library down
 * only after a successful initialisation.
 */
#include "lanlocator/devices/zncp_api.h"

#include "lanlocator/devices/device_manager.h"
#include "zncp_lib/host_config.h"

#include <cstdlib>

namespace {

// One wheel tick is 10 ms.
constexpr unsigned kMillisecondsPerTick = 10;
// Returned to the library when a timer call fails.
constexpr uint16_t kNoTimer = 0xFFFF;

ZNCP_API *apiOf(void *context)
{
    return static_cast<ZNCP_API *>(context);
}

// The host services the switch library gets: the device manager's socket and timers.
struct LocatorHost {
    static int send(void *context, const void *datagram, unsigned length, uint32_t address, uint16_t port,
                    int)
    {
        return apiOf(context)->manager()->send(datagram, length, address, port);
    }

    static uint16_t timerStart(void *context, unsigned milliseconds, ZncpTimerProc callback,
                               uint32_t argument)
    {
        // Milliseconds become 10 ms ticks, rounding down: 25 ms gives 2 ticks, and anything under
        // 10 ms gives 0.
        const int handle =
            apiOf(context)->manager()->setTimer(milliseconds / kMillisecondsPerTick, callback, argument);
        // A negative handle from the manager becomes kNoTimer; other handles are narrowed to 16
        // bits.
        return handle < 0 ? kNoTimer : uint16_t(handle);
    }

    static uint16_t timerRestart(void *context, uint16_t handle, unsigned milliseconds)
    {
        const int result = apiOf(context)->manager()->resetTimer(handle, milliseconds / kMillisecondsPerTick);
        return result < 0 ? kNoTimer : uint16_t(result);
    }

    static uint16_t timerCancel(void *context, uint16_t handle)
    {
        const int result = apiOf(context)->manager()->clearTimer(handle);
        return result < 0 ? kNoTimer : uint16_t(result);
    }

    static void *memAlloc(void *, unsigned size) { return std::malloc(size); }

    static int memFree(void *, void *pointer)
    {
        std::free(pointer);
        return 0;
    }
};

}  // namespace

ZNCP_API::ZNCP_API(CDeviceManager *manager) : manager_(manager)
{
}

ZNCP_API::~ZNCP_API()
{
    // Shutdown runs only after a successful ZNCPH_Initialize, and before unloading, while the
    // library's code is still mapped.
    if (initialised_ && ZNCPH_Shutdown)
        ZNCPH_Shutdown();
    initialised_ = false;
    library_.unload();
    // Cleared so that no pointer into the unloaded library remains.
    clearEntryPoints();
}

bool ZNCP_API::resolveEntryPoints()
{
    auto take = [this](auto &entry, const char *name) {
        // Casts the looked-up symbol to the member's own pointer type.
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(library_.symbol(name));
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
    if (!library_.load(libraryName) || !resolveEntryPoints()) {
        // Unloading and clearing on failure leave the object as if it had never been loaded.
        library_.unload();
        clearEntryPoints();
        return false;
    }
    // The switch library puts its own key look-up in.
    const ZncpHostConfig config = zncp::hostConfigOf<LocatorHost>();
    // Only a zero return counts as initialised; otherwise the library stays loaded, but the
    // destructor skips ZNCPH_Shutdown.
    initialised_ = ZNCPH_Initialize(&config, event, this) == 0;
    return initialised_;
}

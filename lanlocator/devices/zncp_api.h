#pragma once
#include "platform/library_loader.h"
#include "zncp_switches/zncph.h"

class CDeviceManager;

// The switch-control library, loaded at run time by name from the program's
// directory and never linked. Missing library or entry points leave it unloaded;
// the locator runs on without it.
class ZNCP_API {
public:
    static constexpr const char *kLibraryName = "libzncp_switches.so";

    explicit ZNCP_API(CDeviceManager *manager);
    // Shuts the library down when it was initialised, then unloads it.
    virtual ~ZNCP_API();
    ZNCP_API(const ZNCP_API &) = delete;
    ZNCP_API &operator=(const ZNCP_API &) = delete;

    // Loads the library and initialises it with the host configuration; false when
    // the library, an entry point or the initialisation is missing.
    bool load(const char *libraryName, ZncphEventProc event);
    CDeviceManager *manager() const { return manager_; }

    decltype(&::ZNCPH_Initialize) ZNCPH_Initialize = nullptr;
    decltype(&::ZNCPH_Shutdown) ZNCPH_Shutdown = nullptr;
    decltype(&::ZNCPH_AddDeviceToList) ZNCPH_AddDeviceToList = nullptr;
    decltype(&::ZNCPH_RemoveDeviceFromList) ZNCPH_RemoveDeviceFromList = nullptr;
    decltype(&::ZNCPH_ChangeDeviceParameters) ZNCPH_ChangeDeviceParameters = nullptr;
    decltype(&::ZNCPH_DeviceControl) ZNCPH_DeviceControl = nullptr;
    decltype(&::ZNCPH_UDP_HandleReceivedPacket) ZNCPH_UDP_HandleReceivedPacket = nullptr;

private:
    bool resolveEntryPoints();
    void clearEntryPoints();

    CDeviceManager *manager_;
    platform::LibraryLoader library_;
    bool initialised_ = false;
};

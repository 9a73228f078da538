// "lanlocator.conf" is a text file anyone may edit: whatever it holds, reading it must be safe
// and leave a device list the program can keep: at most 256 records, unique non-empty names
// that fit their field, time-out and factory number never 0, a known model and the identifier
// that model and factory number give.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/configuration_file.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/devices/model_table.h"
#include "zncp_lib/device_identity.h"

namespace {

constexpr const char *kNowhere = "/nonexistent";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Sealed keys are opened under a login; nothing is read from or written to a disk.
    credentials::credentialStore().setCredentials("admin", "fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    CDeviceManager manager;  // never started: its destruction writes nothing
    manager.setLibraryName("");
    // "autolog = yes" appends every line to a file: there is none to write to.
    manager.setWorkDirectory(kNowhere);
    manager.setLogDirectory(kNowhere);
    CConfigurationFile::parse(manager, text);
    if (manager.count() > CDeviceManager::kCapacity)
        __builtin_trap();
    std::set<std::string> names;
    for (CDeviceRecord *record : manager.devices()) {
        const DeviceConfiguration c = record->configuration();
        const size_t nameLength = strnlen(c.name, sizeof c.name);
        if (nameLength == 0 || nameLength > DeviceConfiguration::kMaxNameLength)
            __builtin_trap();
        if (!names.insert(std::string(c.name, nameLength)).second)
            __builtin_trap();
        if (strnlen(c.key, sizeof c.key) > DeviceConfiguration::kMaxKeyLength)
            __builtin_trap();
        if (c.timeout == 0 || c.factoryNumber == 0 || !modelByCode(c.modelCode))
            __builtin_trap();
        if (c.deviceId != zncp::deviceIdentifier(c.modelCode, c.factoryNumber))
            __builtin_trap();
    }
    return 0;
}

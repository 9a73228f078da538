#pragma once
#include <cstdint>

class CDeviceManager;
class CDeviceRecord;

// "lanlocator.conf": the [general] section of the credential store, then one
// [device-N] section per device, numbered from 0 in list order. Device keys are
// stored sealed under the login credentials.
class CConfigurationFile {
public:
    // Creates a record per device section, then writes the file back at once.
    static void read(CDeviceManager &manager);
    // Replaces the file atomically, readable by its owner only. False when it cannot be
    // written, or when nobody has logged in (the keys could not be sealed).
    static bool write(CDeviceManager &manager);

private:
    explicit CConfigurationFile(CDeviceManager &manager) : m_manager(manager) {}
    static int onValue(void *context, const char *section, const char *key, const char *value);
    void apply(const char *section, const char *key, const char *value);
    void applyKey(CDeviceRecord *record, const char *key, const char *value);
    void finishCurrent();

    CDeviceManager &m_manager;
    int64_t m_section = -1;             // number of the current device section
    CDeviceRecord *m_record = nullptr;  // record being filled, null when none
};

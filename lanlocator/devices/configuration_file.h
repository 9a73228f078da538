#pragma once
#include <cstdint>
#include <optional>
#include <string>

class CDeviceManager;
class CDeviceRecord;
namespace credentials {
class CCredentialStore;
}

// "lanlocator.conf": the [general] section of the credential store, then one
// [device-N] section per device, numbered from 0 in list order. Device keys are
// stored sealed under the login credentials.
class CConfigurationFile {
public:
    // The file's bytes: "" when there is no file, nullopt with the errno value in `error`
    // when a file is there but cannot be read (it must then never be replaced).
    static std::optional<std::string> load(const std::string &path, int &error);
    // Creates a record per device section of `text`. True when writing the list back would
    // lose something the text holds: a key that does not unseal under the current login, or
    // device sections beyond the capacity.
    static bool parse(CDeviceManager &manager, const std::string &text);
    // Replaces the file atomically, readable by its owner only, with the keys sealed under
    // `store`; `written` holds the new file's bytes. False with the errno value in `error` when
    // it cannot be written, or when nobody has logged in (the keys could not be sealed). The
    // caller holds the working directory's edit lock.
    static bool write(CDeviceManager &manager, const credentials::CCredentialStore &store, int &error,
                      std::string &written);
    // Keeps `text` (the file as it was read) beside `path` as "<path>.bak-YYYYMMDD-HHMMSS",
    // readable by its owner only, never replacing a file. The backup's path, or nullopt with
    // the errno value in `error`.
    static std::optional<std::string> keepBackup(const std::string &path, const std::string &text,
                                                 int &error);

private:
    explicit CConfigurationFile(CDeviceManager &manager) : manager_(manager) {}
    static int onValue(void *context, const char *section, const char *key, const char *value);
    void apply(const char *section, const char *key, const char *value);
    void applyKey(CDeviceRecord *record, const char *key, const char *value);
    void finishCurrent();

    CDeviceManager &manager_;
    int64_t section_ = -1;             // number of the current device section
    CDeviceRecord *record_ = nullptr;  // record being filled, null when none
    bool lossy_ = false;               // something read will not be written back
};

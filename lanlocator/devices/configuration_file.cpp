/*
 * Turns configuration text into device records and turns the records back into text. parse drives
 * a callback INI parser whose values reach apply. The keys of one device section fill one record
 * taken from the manager, which is handed back through finishCurrent when the section number
 * changes or the text ends. write builds the whole text from a snapshot of each record, sealing
 * each key with the credential store, and replaces the file in one call. keepBackup saves a copy
 * under a time-stamped name and never overwrites a file.
 */
#include "lanlocator/devices/configuration_file.h"

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/devices/model_table.h"
#include "lanlocator/storage/whole_file.h"
#include "qscrt/inet_addr.h"
#include "qscrt/ini.h"
#include "qscrt/str_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr uint32_t kLineBufferSize = 8192;
constexpr char kCommentChar = '#';
constexpr const char *kDeviceSectionPrefix = "device-";
constexpr size_t kDeviceSectionPrefixLength = 7;
constexpr const char *kUnknownModel = "unknown";
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
constexpr const char *kBackupTimeFormat = ".bak-%Y%m%d-%H%M%S";
constexpr int kBackupNameAttempts = 100;  // several backups within one second

// Section number after "device-", as "%u" reads it; 0 when nothing parses.
int64_t sectionNumber(const char *section)
{
    // Example: "device- +12" skips the blank and the plus sign and yields 12, while "device-x"
    // yields 0, so it joins or starts section 0. The value is cut to 32 bits.
    const char *digits = section + kDeviceSectionPrefixLength;
    while (*digits == ' ' || *digits == '\t')
        ++digits;
    if (*digits == '+')
        ++digits;
    if (*digits < '0' || *digits > '9')
        return 0;
    return int64_t(std::strtoul(digits, nullptr, 10) & 0xFFFFFFFFu);
}

std::string addressText(uint32_t address)
{
    if (address == 0)
        return {};
    char text[INETADDR_STR_SIZE];
    return inetaddr_to_str(address, text);
}

// An address of the file; text that is not an address counts as not set.
uint32_t readAddress(const char *value)
{
    const uint32_t address = ini_get_net_addr(value, "0.0.0.0");
    return address == INADDR_NONE ? 0 : address;
}

}  // namespace

std::optional<std::string> CConfigurationFile::load(const std::string &path, int &error)
{
    return storage::readFileIfAny(path, error);
}

bool CConfigurationFile::parse(CDeviceManager &manager, const std::string &text)
{
    // The reader lives only for this call, and its lossy_ flag is the result.
    CConfigurationFile reader(manager);
    char line[kLineBufferSize];
    ini_context context{};
    context.line_buf = line;
    context.line_buf_size = sizeof line;
    context.user_value = &reader;
    context.comment_char = kCommentChar;
    context.on_value = onValue;
    st_parse_ini_file(text.c_str(), &context);
    // The last section has no following section to finish it, so it is finished here.
    reader.finishCurrent();
    return reader.lossy_;
}

int CConfigurationFile::onValue(void *context, const char *section, const char *key, const char *value)
{
    static_cast<CConfigurationFile *>(context)->apply(section, key, value);
    return 0;
}

void CConfigurationFile::finishCurrent()
{
    if (record_)
        manager_.finishRecord(record_);
    record_ = nullptr;
    section_ = -1;
}

void CConfigurationFile::apply(const char *section, const char *key, const char *value)
{
    if (st_strnicmp(section, kDeviceSectionPrefix, kDeviceSectionPrefixLength) != 0)
        return;  // [general] belongs to the credential store
    const int64_t number = sectionNumber(section);
    // Only the current number is compared, so the sections device-0, device-1, device-0 in that
    // order make three records.
    if (section_ < 0 || number != section_) {
        finishCurrent();
        section_ = number;
        record_ = manager_.addRecord();  // null at capacity: the section's keys are dropped
    }
    // Keys of a section that got no record are dropped, and parse then reports the text as lossy.
    if (record_)
        applyKey(record_, key, value);
    else
        lossy_ = true;
}

void CConfigurationFile::applyKey(CDeviceRecord *record, const char *key, const char *value)
{
    if (st_stricmp(key, "name") == 0) {
        // The name is made unique through the manager, stored zero-filled under the record lock,
        // and passed to the event log after the lock is released.
        const std::string name = manager_.uniqueName(value, record);
        {
            std::lock_guard<std::recursive_mutex> guard(record->lock);
            std::memset(record->config.name, 0, sizeof record->config.name);
            std::memcpy(record->config.name, name.data(), name.size());
        }
        record->eventLog.setName(name);
        return;
    }
    if (st_stricmp(key, "autolog") == 0) {
        record->eventLog.setAutolog(ini_get_bool_value(value, 0) != 0);
        return;
    }
    // The key is unsealed before the record lock is taken. A key that fails to unseal leaves the
    // record's key unchanged.
    std::optional<std::string> unsealed;
    if (st_stricmp(key, "key") == 0) {
        unsealed = credentials::credentialStore().unsealDeviceKey(value);
        // Sealed under another login (or damaged): the rewrite will hold the default key.
        lossy_ = lossy_ || !unsealed;
    }

    std::lock_guard<std::recursive_mutex> guard(record->lock);
    DeviceConfiguration &c = record->config;
    if (st_stricmp(key, "enabled") == 0) {
        c.enabled = ini_get_bool_value(value, 1) ? 1 : 0;
    } else if (st_stricmp(key, "model") == 0) {
        const DeviceModel *model = modelByListText(value);
        // Model text that matches no model falls back to the default model, and that includes the
        // "unknown" that write emits.
        c.modelCode = (model ? *model : defaultDeviceModel()).code;
    } else if (st_stricmp(key, "factory_number") == 0) {
        c.factoryNumber = ini_get_int_value(value, 0);
    } else if (st_stricmp(key, "key") == 0) {
        if (unsealed) {
            const std::string &keyText = *unsealed;
            std::memset(c.key, 0, sizeof c.key);
            // The key is zero-filled first, so a shorter key leaves no bytes of the old one, and
            // longer text is cut at kMaxKeyLength.
            std::memcpy(c.key, keyText.data(), std::min(keyText.size(), DeviceConfiguration::kMaxKeyLength));
        }
    } else if (st_stricmp(key, "ip") == 0) {
        c.address = readAddress(value);
    } else if (st_stricmp(key, "timeout") == 0) {
        c.timeout = ini_get_int_value(value, DeviceConfiguration::kDefaultTimeout);
    } else if (st_stricmp(key, "lastip") == 0) {
        record->lastAddress = readAddress(value);
    } else {
        return;  // "port" and unknown keys are not read
    }
    // Every recognised key other than name and autolog ends with normalise on the whole
    // configuration.
    c.normalise();
}

bool CConfigurationFile::write(CDeviceManager &manager, const credentials::CCredentialStore &store,
                               int &error, std::string &written)
{
    if (store.password().empty()) {
        error = ENOKEY;
        return false;
    }

    std::string text;
    text += "[general]\n";
    text += "user = " + store.user() + "\n";
    text += "checksum = " + credentials::CCredentialStore(store).computeChecksum() + "\n";
    // Sections are renumbered from 0 in list order on every write, whatever numbers the read text
    // used.
    unsigned number = 0;
    for (CDeviceRecord *record : manager.devices()) {
        const bool autolog = record->eventLog.autolog();
        DeviceConfiguration c;
        uint32_t last;
        {
            std::lock_guard<std::recursive_mutex> guard(record->lock);
            // Config and last address are copied together under the lock, and the text is built
            // from the copy afterwards.
            c = record->config;
            last = record->lastAddress;
        }
        const DeviceModel *model = modelByCode(c.modelCode);
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "\n[device-%u]\n", number++);
        text += buffer;
        text += "name = " + std::string(c.name) + "\n";
        text += std::string("enabled = ") + (c.enabled ? "yes" : "no") + "\n";
        text += std::string("model = ") + (model ? model->listText : kUnknownModel) + "\n";
        text += "factory_number = " + std::to_string(c.factoryNumber) + "\n";
        text += std::string("autolog = ") + (autolog ? "yes" : "no") + "\n";
        text += "key = " + store.sealDeviceKey(c.key) + "\n";
        text += "ip = " + addressText(c.address) + "\n";
        // The port is held in network order and written in host order. A zero port is written as
        // an empty value, and parse never reads it back.
        text += "port = " + (c.port ? std::to_string(ntohs(c.port)) : std::string()) + "\n";
        text += "timeout = " + std::to_string(c.timeout) + "\n";
        text += "lastip = " + addressText(last) + "\n";
    }

    // A crash while writing must never cost the device list, and the keys are nobody
    // else's business.
    if (!storage::replaceWholeFile(manager.configurationPath(), text, kOwnerOnly, true, error))
        return false;
    written = std::move(text);
    return true;
}

std::optional<std::string> CConfigurationFile::keepBackup(const std::string &path, const std::string &text,
                                                          int &error)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, kBackupTimeFormat, &local);
    const std::string base = path + stamp;
    // The first name is the bare stamp and later ones add "-2" up to "-100". An error other than
    // EEXIST stops at once, and running out of names leaves EEXIST in error.
    for (int attempt = 1; attempt <= kBackupNameAttempts; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (storage::createNewFile(name, text, kOwnerOnly, error))
            return name;
        if (error != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

/*
 * Runs the console's device-list commands against the configuration file in the work directory,
 * and prints just the device names. runDeviceListCommand reads any key first, then takes the edit
 * lock and asks who holds the work directory. It then loads the list into a CDeviceManager and
 * either prints it or hands it to changeList, whose manager calls write the file. WriteReport
 * collects the write failure that the manager reports through its file listener. After a change, a
 * console watcher holding the directory can be sent SIGHUP to reread the list. printDeviceNames
 * bypasses the manager and reads only the name values of device sections with the ini parser.
 */
#include "lanlocator/console/device_list_command.h"

#include "lanlocator/console/console_login.h"
#include "lanlocator/console/device_fields.h"
#include "lanlocator/devices/configuration_file.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/devices/model_table.h"
#include "lanlocator/metrics/device_json.h"
#include "lanlocator/resources/resource_context.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/storage/edit_lock.h"
#include "lanlocator/storage/flock_holder.h"
#include "lanlocator/storage/whole_file.h"
#include "lanlocator/storage/work_directory_lock.h"
#include "qscrt/inet_addr.h"
#include "qscrt/ini.h"
#include "qscrt/str_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <unistd.h>

namespace ids = resources::ids;
using Holder = storage::CWorkDirectoryLock::Holder;

namespace {

constexpr int kExitDone = 0;
constexpr int kExitRefused = 1;
constexpr uint32_t kLineBufferSize = 8192;
constexpr const char *kDeviceSectionPrefix = "device-";
constexpr size_t kDeviceSectionPrefixLength = 7;
constexpr int kMsPerSecond = 1000;

std::string text(uint32_t id)
{
    return resources::loadString(id).value_or(std::string());
}

// Prints the reason on standard error with the program prefix and yields the exit code for a
// refusal.
int refused(const std::string &reason)
{
    std::cerr << "lanlocator: " << reason << '\n';
    return kExitRefused;
}

// Eight upper-case hex digits, zero-padded, the form deviceIdentifierOf reads back: 0xE3140065
// gives "E3140065".
std::string identifierText(uint32_t id)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", id);
    return buffer;
}

// A zero address gives an empty string; the table prints "-" in its place, while JSON keeps "".
std::string addressText(uint32_t address)
{
    char buffer[INETADDR_STR_SIZE] = "";
    if (address)
        inetaddr_to_str(address, buffer);
    return buffer;
}

const char *modelText(uint32_t code)
{
    const DeviceModel *model = modelByCode(code);
    return model ? model->listText : "unknown";
}

void printList(const CDeviceManager &manager, bool json, std::ostream &out)
{
    if (!json)
        out << std::left << std::setw(4) << "#" << std::setw(24) << "name" << std::setw(18) << "model"
            << std::setw(11) << "factory" << std::setw(16) << "address" << std::setw(7) << "port"
            << std::setw(8) << "timeout" << std::setw(8) << "enabled"
            << "id\n";
    size_t index = 0;
    for (CDeviceRecord *record : manager.devices()) {
        const DeviceConfiguration c = record->configuration();
        const std::string address = addressText(c.address);
        if (json) {
            // The keys are the fields of --add-device, so a line can be turned back into one.
            out << "{\"name\":" << jsonString(c.name) << ",\"id\":\"" << identifierText(c.deviceId)
                << "\",\"model\":" << jsonString(modelText(c.modelCode)) << ",\"factory\":" << c.factoryNumber
                << ",\"address\":" << jsonString(address) << ",\"port\":" << ntohs(c.port)
                << ",\"timeout\":" << c.timeout << ",\"enabled\":" << (c.enabled ? 1 : 0) << "}\n";
        } else {
            out << std::left << std::setw(4) << index << std::setw(24) << c.name << std::setw(18)
                << modelText(c.modelCode) << std::setw(11) << c.factoryNumber << std::setw(16)
                << (address.empty() ? "-" : address) << std::setw(7) << ntohs(c.port) << std::setw(8)
                << c.timeout << std::setw(8) << (c.enabled ? 1 : 0) << identifierText(c.deviceId) << '\n';
        }
        // Counted for both formats but shown only in the table.
        ++index;
    }
    out << std::flush;
}

// NAME-OR-ID: a name first, as names are what people type; else an identifier in hex.
CDeviceRecord *findDevice(const CDeviceManager &manager, const std::string &nameOrId)
{
    // Names are matched exactly before any identifier, so a device named "E3140065" is found by
    // that name even if another device has that identifier.
    const std::vector<CDeviceRecord *> records = manager.devices();
    for (CDeviceRecord *record : records)
        if (record->configuration().name == nameOrId)
            return record;
    if (const std::optional<uint32_t> id = deviceIdentifierOf(nameOrId))
        for (CDeviceRecord *record : records)
            if (record->configuration().deviceId == *id)
                return record;
    return nullptr;
}

// Where the list differs from the window: a taken name or a duplicate is refused rather than
// renamed or disabled, as a script names its devices and must not find them changed.
bool fitsTheList(const CDeviceManager &manager, const CDeviceRecord *self, const DeviceConfiguration &c,
                 std::string &reason)
{
    for (CDeviceRecord *record : manager.devices()) {
        // Comparing as std::string stops at the first NUL of the fixed-size name field.
        if (record != self && record->configuration().name == std::string(c.name)) {
            reason = resources::formatString(ids::kDeviceNameTaken, c.name);
            return false;
        }
    }
    if (CDeviceRecord *other = manager.findDuplicate(self, c)) {
        reason = resources::formatString(ids::kDuplicateRefused, other->configuration().name);
        return false;
    }
    return true;
}

// A "key" field only asks for a key; its value from the command line is not used, as readKey takes
// the key from standard input.
bool wantsKey(const DeviceListCommand &command)
{
    for (const auto &field : command.fields)
        if (field.first == "key")
            return true;
    return false;
}

// The key from standard input: hidden on a terminal, else the first line of what is piped.
std::optional<std::string> readKey()
{
    std::string line;
    // On a terminal the prompt is shown and the line read through readTerminalLine; otherwise the
    // first piped line is read, and end of input yields nullopt.
    const bool read = isatty(STDIN_FILENO) ? readTerminalLine(text(ids::kDeviceKeyPrompt).c_str(), true, line)
                                           : static_cast<bool>(std::getline(std::cin, line));
    if (!read)
        return std::nullopt;
    return line;
}

// The write's failure, told with the window's texts; the old file is as it was.
struct WriteReport {
    std::string failure;

    void operator()(const CDeviceManager::FileEvent &event)
    {
        // A kept backup is only reported. A failed write is saved as the exit reason. Any other
        // event is printed at once.
        if (event.kind == CDeviceManager::FileEvent::kBackupKept) {
            std::cerr << "lanlocator: "
                      << resources::formatString(ids::kConfigurationBackup, "lanlocator.conf", event.path)
                      << '\n';
        } else if (event.kind == CDeviceManager::FileEvent::kWriteFailed) {
            failure = resources::formatString(ids::kDeviceListNotSaved, event.path,
                                              storage::errorText(event.error));
        } else {
            std::cerr << "lanlocator: error: " << event.path
                      << " cannot be written: " << storage::errorText(event.error)
                      << "; the event log lines are kept in memory only\n";
        }
    }
};

int changeList(CDeviceManager &manager, const DeviceListCommand &command,
               const std::optional<std::string> &key)
{
    std::string reason;
    if (command.kind == DeviceListCommand::kAdd) {
        // The count is checked before the fields, so a full list is refused without looking at the
        // values; addDevice's null result is checked as well.
        if (manager.count() >= CDeviceManager::kCapacity)
            return refused(text(ids::kDeviceListFull));
        DeviceConfiguration c = DeviceConfiguration::defaults();
        // Starts from the defaults; a null self makes fitsTheList compare against every device.
        if (!applyDeviceFields(command.fields, key, c, reason) || !fitsTheList(manager, nullptr, c, reason))
            return refused(reason);
        CDeviceRecord *record = manager.addDevice();
        if (!record)
            return refused(text(ids::kDeviceListFull));
        // Without the switch library the apply cannot register the device; that is no failure
        // here, the file is what counts.
        manager.applyConfiguration(record, c);
        return kExitDone;
    }
    // Set and remove both need an existing device, and the refusal names the file that was
    // searched.
    CDeviceRecord *record = findDevice(manager, command.device);
    if (!record)
        return refused(
            resources::formatString(ids::kNoSuchDevice, command.device, manager.configurationPath()));
    if (command.kind == DeviceListCommand::kRemove) {
        manager.deleteDevice(record);
        return kExitDone;
    }
    // Set starts from the device's current configuration, so only the named fields change; passing
    // record as self lets a device keep its own name.
    DeviceConfiguration c = record->configuration();
    if (!applyDeviceFields(command.fields, key, c, reason) || !fitsTheList(manager, record, c, reason))
        return refused(reason);
    manager.applyConfiguration(record, c);
    return kExitDone;
}

// A watcher runs beside the change: it takes it in when told, and writes nothing over it before.
// Told here, while the edit lock is held: the watcher cannot finish its last write and end
// meanwhile, and the kernel confirms that the process is still the one that uses the directory.
int tellWatcher(const std::string &directory, const std::string &path, pid_t watcher, bool reload)
{
    // Without --reload the change stays saved and the run still succeeds, but the watcher is named
    // on standard error.
    if (!reload) {
        std::cerr << "lanlocator: "
                  << resources::formatString(ids::kChangedBesideWatcher, path, unsigned(watcher),
                                             unsigned(watcher))
                  << '\n';
        return kExitDone;
    }
    // If the directory's lock is no longer held by that pid, no signal is sent and the error reads
    // as no such process.
    int error = ESRCH;
    if (storage::flockHolder(directory) == watcher)
        error = ::kill(watcher, SIGHUP) == 0 ? 0 : errno;
    if (error == 0) {
        std::cerr << "lanlocator: " << resources::formatString(ids::kWatcherToldToReread, unsigned(watcher))
                  << '\n';
        return kExitDone;
    }
    std::cerr << "lanlocator: process " << watcher
              << " cannot be told to reread the list: " << storage::errorText(error) << '\n';
    // The file is already written at this point; the refusal reports only that the watcher was not
    // told.
    return refused(
        resources::formatString(ids::kChangedBesideWatcher, path, unsigned(watcher), unsigned(watcher)));
}

struct NameReader {
    std::vector<std::string> names;
    std::string section;  // the device section the last name came from
};

int onNameValue(void *context, const char *section, const char *key, const char *value)
{
    auto *reader = static_cast<NameReader *>(context);
    if (st_strnicmp(section, kDeviceSectionPrefix, kDeviceSectionPrefixLength) != 0 ||
        st_stricmp(key, "name") != 0)
        return 0;
    // A repeated name in the same section replaces the earlier one: "[device-1] name=a name=b"
    // gives "b".
    if (reader->section == section && !reader->names.empty())
        reader->names.back() = value;  // a section's later name wins, as when the list is read
    else
        reader->names.emplace_back(value);
    reader->section = section;
    return 0;
}

}  // namespace

int runDeviceListCommand(const ConsoleOptions &options, const WorkDirectories &directories, std::ostream &out)
{
    // The caller must have set options.deviceList; it is dereferenced without a check.
    const DeviceListCommand &command = *options.deviceList;
    std::optional<std::string> key;
    if (wantsKey(command)) {
        // The key is read and checked before any lock is taken, so a bad key fails without
        // touching the directory.
        key = readKey();
        if (!key || !deviceKeyOf(*key))
            return refused(
                resources::formatString(ids::kDeviceKeyRefused, DeviceConfiguration::kMaxKeyLength));
    }
    // Held from the read to the write, after every prompt: no writer waits on a person.
    const std::string &directory = directories.configuration;
    const std::string path = directory + "/" + CDeviceManager::kConfigFileName;
    const storage::CEditLock edit(directory);
    // Only a would-block error is reported as busy. Other lock errors fall through, so a listing
    // can go on without the lock while a change is refused below.
    if (!edit.held() && edit.error() == EWOULDBLOCK)
        return refused(resources::formatString(ids::kConfigurationBusy, path,
                                               unsigned(storage::CEditLock::kWaitMs / kMsPerSecond),
                                               edit.path()));
    const bool changes = command.kind != DeviceListCommand::kList;
    if (changes && !edit.held())
        return refused(
            resources::formatString(ids::kDeviceListNotSaved, path, storage::errorText(edit.error())));
    // A listing reads the file as saved beside anyone; where the lock file cannot be had (a
    // read-only directory) it lists without asking who uses the directory.
    const Holder holder = edit.held() ? storage::CWorkDirectoryLock::holderOf(directory) : Holder{};
    // A window holding the directory refuses a change, and so does a holder that cannot be
    // identified. A console holder is told after the write.
    if (changes && holder.kind == storage::CWorkDirectoryLock::kWindow)
        return refused(resources::formatString(ids::kListHeldByWindow, unsigned(holder.pid), directory));
    if (changes && holder.kind == storage::CWorkDirectoryLock::kUnknown)
        return refused(resources::formatString(ids::kListHeldByUnknown, directory));

    WriteReport report;
    CDeviceManager manager;
    manager.setWorkDirectory(directory);
    manager.setLogDirectory(directories.logs);
    // report is declared before manager, so it outlives the listener that refers to it.
    manager.setFileListener([&report](const CDeviceManager::FileEvent &event) { report(event); });
    if (!manager.readConfiguration())
        return refused(resources::formatString(ids::kConfigurationUnreadable, manager.configurationPath(),
                                               storage::errorText(manager.configurationReadError())));
    if (!changes) {
        printList(manager, options.json, out);
        // The note about a running holder goes to standard error, so standard output carries only
        // the list.
        if (holder.kind != storage::CWorkDirectoryLock::kNone && holder.pid)
            std::cerr << "lanlocator: "
                      << resources::formatString(ids::kListedBesideLocator, path, unsigned(holder.pid))
                      << '\n';
        return kExitDone;
    }
    const int code = changeList(manager, command, key);
    // A write failure takes precedence with its saved reason. An autolog failure only changes the
    // exit code, as WriteReport printed it when it happened. Only then is a watcher told.
    if (code == kExitDone && manager.anyWriteFailed())
        return refused(report.failure);
    if (code == kExitDone && manager.anyAutologFailed())
        return kExitRefused;  // told as it happened
    if (code == kExitDone && holder.kind == storage::CWorkDirectoryLock::kConsole)
        return tellWatcher(directory, path, holder.pid, command.reload);
    return code;
}

int printDeviceNames(const WorkDirectories &directories, std::ostream &out)
{
    const std::string path = directories.configuration + "/" + CDeviceManager::kConfigFileName;
    int error = 0;
    // No edit lock is taken: the names are read from the file as it stands, and error is filled
    // when it cannot be loaded.
    const std::optional<std::string> text = CConfigurationFile::load(path, error);
    if (!text)
        return refused(
            resources::formatString(ids::kConfigurationUnreadable, path, storage::errorText(error)));
    NameReader reader;
    char line[kLineBufferSize];
    ini_context context{};
    context.line_buf = line;
    context.line_buf_size = sizeof line;
    context.user_value = &reader;
    // Lines starting with '#' are comments to the parser.
    context.comment_char = '#';
    context.on_value = onNameValue;
    st_parse_ini_file(text->c_str(), &context);
    // Names are printed in file order, one to a line, with nothing else on the line.
    for (const std::string &name : reader.names)
        out << name << '\n';
    out << std::flush;
    return kExitDone;
}

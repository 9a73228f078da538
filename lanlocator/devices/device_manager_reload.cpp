// Rereading the configuration file while the manager runs (the watcher's reload).
#include "lanlocator/devices/device_manager.h"

#include "lanlocator/devices/configuration_file.h"
#include "lanlocator/storage/edit_lock.h"
#include "platform/last_error.h"

#include <algorithm>
#include <cstring>
#include <set>

bool CDeviceManager::reloadConfiguration(ReloadSummary &summary)
{
    // Held before the edit lock is waited for: the completion thread never waits for the lock
    // while this thread waits for the completion thread.
    writer_.hold(true);
    // The reread and the write are one edit; without the lock it is the write that fails.
    const storage::CEditLock edit(workDirectory_.empty() ? "." : workDirectory_);
    int error = 0;
    const std::optional<std::string> text = CConfigurationFile::load(configurationPath(), error);
    readError_ = text ? 0 : error;
    if (text)
        reconcileWith(*text, summary);
    writer_.hold(false);
    if (!text) {
        platform::setLastError(platform::errorFromErrno(error));
        return false;
    }
    writeConfiguration();  // the list as understood, as at start
    return true;
}

void CDeviceManager::reconcileWith(const std::string &text, ReloadSummary &summary)
{
    // The file read into a list of its own, which polls nothing, then made this one's.
    CDeviceManager fresh;
    fresh.setWorkDirectory(workDirectory_);
    fresh.setLogDirectory(logDirectory());
    if (CConfigurationFile::parse(fresh, text))
        writer_.keepUnsaved(text);
    requests_.request(kRequestReload, reinterpret_cast<uintptr_t>(&fresh),
                      reinterpret_cast<uintptr_t>(&summary));
    writer_.setKnown(text);
}

void CDeviceManager::setListEditedBeside(bool on)
{
    if (!on) {
        writer_.rereadBeforeWrite(nullptr);
        return;
    }
    writer_.rereadBeforeWrite([this](const std::string &text) {
        ReloadSummary summary;
        reconcileWith(text, summary);
    });
}

bool CDeviceManager::reconcile(CDeviceManager &fresh, ReloadSummary &summary)
{
    const std::vector<CDeviceRecord *> current = devices();
    const std::vector<CDeviceRecord *> wanted = fresh.devices();
    std::vector<CDeviceRecord *> same(wanted.size(), nullptr);
    std::set<CDeviceRecord *> kept;
    // The same device: the same name first, as names are unique and what people change last;
    // else the same identifier (a renamed device).
    auto match = [&](auto sameDevice) {
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (same[i])
                continue;
            const DeviceConfiguration w = wanted[i]->configuration();
            for (CDeviceRecord *r : current) {
                if (!kept.count(r) && sameDevice(r->configuration(), w)) {
                    same[i] = r;
                    kept.insert(r);
                    break;
                }
            }
        }
    };
    match([](const DeviceConfiguration &a, const DeviceConfiguration &b) {
        return std::strcmp(a.name, b.name) == 0;
    });
    match(
        [](const DeviceConfiguration &a, const DeviceConfiguration &b) { return a.deviceId == b.deviceId; });

    // Those that went first, so their names are free for the others.
    std::vector<CDeviceRecord *> order;
    for (CDeviceRecord *r : current) {
        if (kept.count(r))
            continue;
        if (letGo(r)) {
            list_.retire(r);
            ++summary.removed;
        } else {
            order.push_back(r);  // the library keeps polling it: it stays listed
        }
    }
    for (size_t i = 0; i < wanted.size(); ++i) {
        CDeviceRecord *r = same[i];
        if (!r) {
            r = addRecord();
            if (!r)
                break;  // at capacity; the rest stay out, as when the file is read at start
            summary.added.push_back(r);
            std::lock_guard<std::recursive_mutex> guard(r->lock);
            r->lastAddress = wanted[i]->lastAddress;
        }
        DeviceConfiguration w = wanted[i]->configuration();
        if (!(r->configuration() == w)) {
            applyEdited(r, w);
            if (same[i])
                ++summary.changed;
        }
        r->eventLog.setAutolog(wanted[i]->eventLog.autolog());
        order.push_back(r);
    }
    // The file's order; devices the library would not let go stay at the end.
    std::stable_partition(order.begin(), order.end(), [&](CDeviceRecord *r) {
        return kept.count(r) ||
               std::find(summary.added.begin(), summary.added.end(), r) != summary.added.end();
    });
    list_.reorder(std::move(order));
    return true;
}

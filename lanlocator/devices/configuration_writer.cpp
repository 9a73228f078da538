/*
 * Writes the device list under the working directory's edit lock. A write first rereads the file,
 * and if takeIn is set and the text differs from knownText_, it lets takeIn reload the list. Then,
 * if the file as read is still unsaved, it keeps a backup of it, and it writes only when no
 * unsaved text is left. Events are collected under the mutex and handed to the listener after the
 * mutex is released, so a listener may call back into the writer.
 */
#include "lanlocator/devices/configuration_writer.h"

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/configuration_file.h"
#include "lanlocator/devices/device_manager.h"
#include "lanlocator/storage/edit_lock.h"

#include <vector>

CConfigurationWriter::CConfigurationWriter(CDeviceManager &manager) : manager_(manager)
{
}

void CConfigurationWriter::setListener(Listener listener)
{
    std::lock_guard<std::mutex> guard(lock_);
    listener_ = std::move(listener);
}

void CConfigurationWriter::keepUnsaved(const std::string &text)
{
    std::lock_guard<std::mutex> guard(lock_);
    unsavedText_ = text;
}

void CConfigurationWriter::hold(bool held)
{
    std::lock_guard<std::mutex> guard(lock_);
    held_ = held;
}

void CConfigurationWriter::setKnown(const std::string &text)
{
    std::lock_guard<std::mutex> guard(lock_);
    knownText_ = text;
}

void CConfigurationWriter::rereadBeforeWrite(TakeIn takeIn)
{
    std::lock_guard<std::mutex> guard(lock_);
    takeIn_ = std::move(takeIn);
}

bool CConfigurationWriter::takeInChangeBeside(int &error)
{
    TakeIn takeIn;
    {
        std::lock_guard<std::mutex> guard(lock_);
        takeIn = takeIn_;
    }
    if (!takeIn)
        return true;
    const std::optional<std::string> text = CConfigurationFile::load(manager_.configurationPath(), error);
    if (!text)
        return false;  // a file that cannot be read is never replaced
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A file removed beside the manager is written again rather than taken for an empty list.
        if (text->empty() || *text == knownText_)
            return true;
        // Writes started while takeIn runs see held_ and return true without writing. Afterwards
        // the reloaded text becomes knownText_.
        held_ = true;
    }
    takeIn(*text);
    std::lock_guard<std::mutex> guard(lock_);
    held_ = false;
    knownText_ = *text;
    return true;
}

bool CConfigurationWriter::write()
{
    return writeFile(credentials::credentialStore(), true);
}

bool CConfigurationWriter::writeSealedUnder(const credentials::CCredentialStore &store)
{
    return writeFile(store, false);
}

bool CConfigurationWriter::writeFile(const credentials::CCredentialStore &store, bool told)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // While held, success is reported without touching the file or any failure state.
        if (held_)
            return true;
    }
    const std::string &directory = manager_.workDirectory();
    // An empty working directory means the current one.
    const storage::CEditLock edit(directory.empty() ? "." : directory);
    int error = edit.held() ? 0 : edit.error();
    // current is false when the edit lock was not taken or the file could not be reread, and then
    // nothing below writes. error carries the reason.
    const bool current = edit.held() && takeInChangeBeside(error);
    std::vector<ConfigurationFileEvent> events;
    Listener listener;
    bool written = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        listener = listener_;
        const std::string path = manager_.configurationPath();
        if (current && unsavedText_) {
            // What the list lacks survives in the backup, or the file is not replaced.
            if (std::optional<std::string> backup =
                    CConfigurationFile::keepBackup(path, *unsavedText_, error)) {
                unsavedText_.reset();
                events.push_back({ConfigurationFileEvent::kBackupKept, *backup});
            }
        }
        std::string text;
        // A failed backup leaves unsavedText_ set, so this write is refused and the next write
        // tries the backup again.
        written = current && !unsavedText_ && CConfigurationFile::write(manager_, store, error, text);
        if (written)
            knownText_ = std::move(text);
        else
            lastError_ = error;
        // Only write() passes told. There, success ends a run of failures, and failure reports
        // kWriteFailed once per run. writeSealedUnder leaves the run untouched.
        if (told && written) {
            failing_ = false;
        } else if (told) {
            anyFailed_ = true;
            if (!failing_)
                events.push_back({ConfigurationFileEvent::kWriteFailed, path, error});
            failing_ = true;
        }
    }
    if (listener)
        for (const ConfigurationFileEvent &event : events)
            listener(event);
    return written;
}

void CConfigurationWriter::tell(const ConfigurationFileEvent &event)
{
    Listener listener;
    {
        std::lock_guard<std::mutex> guard(lock_);
        listener = listener_;
    }
    if (listener)
        listener(event);
}

int CConfigurationWriter::lastError() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return lastError_;
}

bool CConfigurationWriter::anyFailed() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return anyFailed_;
}

#include "lanlocator/devices/configuration_writer.h"

#include "lanlocator/credentials/credential_store.h"
#include "lanlocator/devices/configuration_file.h"
#include "lanlocator/devices/device_manager.h"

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
    std::vector<ConfigurationFileEvent> events;
    Listener listener;
    bool written = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (held_)
            return true;
        listener = listener_;
        const std::string path = manager_.configurationPath();
        int error = 0;
        if (unsavedText_) {
            // What the list lacks survives in the backup, or the file is not replaced.
            if (std::optional<std::string> backup =
                    CConfigurationFile::keepBackup(path, *unsavedText_, error)) {
                unsavedText_.reset();
                events.push_back({ConfigurationFileEvent::kBackupKept, *backup});
            }
        }
        written = !unsavedText_ && CConfigurationFile::write(manager_, store, error);
        if (!written)
            lastError_ = error;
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

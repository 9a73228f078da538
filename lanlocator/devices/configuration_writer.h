#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class CDeviceManager;
namespace credentials {
class CCredentialStore;
}

// What became of the configuration file and the autolog files, told on the thread that
// wrote them (a listener only prints or posts). A failed write is told once per run of
// failures of that file; the next write that succeeds ends the run.
struct ConfigurationFileEvent {
    enum Kind { kBackupKept, kWriteFailed, kAutologFailed };
    Kind kind;
    std::string path;  // the backup kept, the configuration file or the autolog file
    int error = 0;     // errno value of a failed write
};

// Writes a manager's device list to its configuration file, whole or not at all, and keeps
// what the list lacks: the file as read stays unsaved until a backup holds it, and without
// that backup the file is not replaced. Any thread may write; one write runs at a time.
class CConfigurationWriter {
public:
    using Listener = std::function<void(const ConfigurationFileEvent &)>;

    explicit CConfigurationWriter(CDeviceManager &manager);

    void setListener(Listener listener);
    // The file's text as read, which a backup must hold before the file is replaced.
    void keepUnsaved(const std::string &text);
    // While held, writes do nothing and succeed: a reload writes once, at its end.
    void hold(bool held);

    // The list under the login's keys; a failure starts or continues a run of failures,
    // told to the listener once per run.
    bool write();
    // The list with the keys sealed under `store`. Its failure is the caller's to tell: it is
    // no part of a run of failed writes.
    bool writeSealedUnder(const credentials::CCredentialStore &store);
    void tell(const ConfigurationFileEvent &event);

    // The errno value of the last failed write, and whether any write of this run failed.
    int lastError() const;
    bool anyFailed() const;

private:
    bool writeFile(const credentials::CCredentialStore &store, bool told);

    CDeviceManager &manager_;
    mutable std::mutex lock_;
    Listener listener_;
    std::optional<std::string> unsavedText_;
    bool held_ = false;
    bool failing_ = false;  // in a run of failed writes
    bool anyFailed_ = false;
    int lastError_ = 0;
};

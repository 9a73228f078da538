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
// that backup the file is not replaced. Any thread may write; one write runs at a time, under
// the working directory's edit lock, which every writer of the file holds.
class CConfigurationWriter {
public:
    using Listener = std::function<void(const ConfigurationFileEvent &)>;
    // Makes the list that of the file's text, as a reload does; writes are held meanwhile.
    using TakeIn = std::function<void(const std::string &text)>;

    explicit CConfigurationWriter(CDeviceManager &manager);

    void setListener(Listener listener);
    // The file's text as read, which a backup must hold before the file is replaced.
    void keepUnsaved(const std::string &text);
    // While held, writes do nothing and succeed: a reload writes once, at its end.
    void hold(bool held);
    // The file's text as the manager has just read it and made its list.
    void setKnown(const std::string &text);
    // Where the file may be changed beside the manager (a watcher, beside the list commands):
    // every write first rereads it and, when it changed since it was last read or written,
    // has `takeIn` take the change in, so that it never writes over one. Null: writes only.
    void rereadBeforeWrite(TakeIn takeIn);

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
    // Under the edit lock; false with the errno value when the file is there but cannot be read.
    bool takeInChangeBeside(int &error);

    CDeviceManager &manager_;
    mutable std::mutex lock_;
    Listener listener_;
    std::optional<std::string> unsavedText_;
    TakeIn takeIn_;
    std::string knownText_;  // the file as last read or written
    bool held_ = false;
    bool failing_ = false;  // in a run of failed writes
    bool anyFailed_ = false;
    int lastError_ = 0;
};

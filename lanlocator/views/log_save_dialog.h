#pragma once
#include <memory>
#include <string>

class QWidget;
namespace eventlog {
class CBaseEventLog;
}
namespace resources {
class CResourceModule;
}

// Which file a log is saved as: the event log as "*.log" (or text), the parameter list as text.
enum class LogFileKind { EventLog, ParameterList };

// Asks for a file with the save dialog (title 179, filters 177/178) proposing
// "<device name>_<local time>.<ext>" in the working directory, then saves the log there and
// says so in the window's status bar. False when the user cancels or the file cannot be
// written; a failure is told in an error box.
bool saveLogAs(QWidget *parent, const std::shared_ptr<const resources::CResourceModule> &module,
               const eventlog::CBaseEventLog &log, const std::string &deviceName, LogFileKind kind);

// Where save dialogs start: the locator's working directory (set once the window knows it).
void setLogSaveDirectory(const std::string &directory);

// The proposed file name: the device name made safe, "_", the local time as
// yyyy_MM_dd_HH_mm_ss and the extension.
std::string proposedLogFileName(const std::string &deviceName, LogFileKind kind);

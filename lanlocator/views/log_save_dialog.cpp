/*
 * Saves an event log to a file the user picks in a save dialog, then reports the result. The start
 * directory is kept in a static string that setLogSaveDirectory() sets. The proposed name combines
 * the device name, made file-safe, with the local time. On success the saved path is shown in the
 * parent window's status bar; on failure an error box gives the path and the storage error text.
 */
#include "lanlocator/views/log_save_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QStatusBar>

#include "lanlocator/eventlog/base_event_log.h"
#include "lanlocator/eventlog/safe_file_name.h"
#include "lanlocator/framework/x_message_box.h"
#include "lanlocator/framework/x_resources.h"
#include "lanlocator/resources/string_ids.h"
#include "lanlocator/storage/whole_file.h"

namespace {
enum : uint32_t { kEventLogFilesText = 177, kTextFilesText = 178, kSaveAsTitle = 179 };
// Gives 19 characters of local time with no separators that are unsafe in file names.
const char *const kTimeFormat = "yyyy_MM_dd_HH_mm_ss";
constexpr int kSavedMessageMs = 8000;

std::string &saveDirectory()
{
    // Function-local static, empty until setLogSaveDirectory(); while empty, the dialog keeps its
    // own default directory.
    static std::string directory;
    return directory;
}

const char *extensionOf(LogFileKind kind)
{
    return kind == LogFileKind::EventLog ? "log" : "txt";
}
}  // namespace

void setLogSaveDirectory(const std::string &directory)
{
    saveDirectory() = directory;
}

std::string proposedLogFileName(const std::string &deviceName, LogFileKind kind)
{
    return eventlog::safeFileName(deviceName) + "_" +
           QDateTime::currentDateTime().toString(kTimeFormat).toStdString() + "." + extensionOf(kind);
}

bool saveLogAs(QWidget *parent, const std::shared_ptr<const resources::CResourceModule> &module,
               const eventlog::CBaseEventLog &log, const std::string &deviceName, LogFileKind kind)
{
    // Text files are always offered; the event log kind puts "*.log" first so it is the default
    // filter.
    QString filter = xres::loadString(kTextFilesText, module) + " (*.txt)";
    if (kind == LogFileKind::EventLog)
        filter = xres::loadString(kEventLogFilesText, module) + " (*.log);;" + filter;
    const QString proposed = QString::fromStdString(proposedLogFileName(deviceName, kind));
    QFileDialog box(parent, xres::loadString(kSaveAsTitle, module), QString(), filter);
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setDefaultSuffix(QString::fromLatin1(extensionOf(kind)));
    if (!saveDirectory().empty())
        box.setDirectory(QString::fromStdString(saveDirectory()));
    // The proposed name is selected after the directory is set, so the dialog opens in the save
    // directory with that name filled in.
    box.selectFile(proposed);
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return false;
    const std::string path = box.selectedFiles().first().toStdString();
    int error = 0;
    // `error` receives the failure code that storage::errorText turns into the message.
    if (log.saveToFile(path, &error)) {
        // The status bar is looked up among the children of the parent's top-level window; without
        // a parent or a bar, success is silent.
        if (QStatusBar *bar = parent ? parent->window()->findChild<QStatusBar *>() : nullptr)
            bar->showMessage(
                xres::formatString(resources::ids::kLogSaved,
                                   QDir::toNativeSeparators(QString::fromStdString(path)).toStdString()),
                kSavedMessageMs);
        return true;
    }
    xMessageBox(parent, xres::formatString(resources::ids::kLogNotSaved, path, storage::errorText(error)),
                QString(), MbIcon::Error);
    return false;
}

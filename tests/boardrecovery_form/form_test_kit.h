#pragma once
// Helpers for driving the boardrecovery window under the offscreen platform.

#include "boardrecovery/flash_mode.h"
#include "platform/udp_socket.h"

#include <QMessageBox>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class QListWidget;

namespace formtest {

// The form's control of that object name and type; a missing one fails the test.
template <typename T>
T *control(QWidget &form, const char *name)
{
    T *widget = form.findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        ADD_FAILURE() << "no control " << name;
    return widget;
}

// Chooses the operation in the form's mode list, as the user would.
void chooseMode(QWidget &form, boardrecovery::FlashMode mode);

// Spins the event loop until done() holds or timeoutMs passed; returns done().
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 30000);

// Offers the modal widget on top to answer() (from inside its exec()) until it returns true.
void whenModal(const std::function<bool(QWidget *)> &answer);

// What a message box said and how it was answered.
struct BoxSeen {
    bool shown = false;
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the next message box with the given button (Escape for Cancel) and records it.
std::shared_ptr<BoxSeen> answerNextBox(QMessageBox::StandardButton button);

// What a file dialog showed when it opened.
struct FileDialogSeen {
    bool shown = false;
    QString title;
    QStringList initialFiles;
    QString directory;  // where it started
    QStringList nameFilters;
};

// Chooses path in the next file dialog and accepts it.
std::shared_ptr<FileDialogSeen> chooseInNextFileDialog(const QString &path);
// Records the next file dialog and cancels it.
std::shared_ptr<FileDialogSeen> cancelNextFileDialog();

// True when some pixel of the widget's picture inside rect has exactly this colour.
bool hasPixel(QWidget *widget, const QRect &rect, const QColor &color);

QStringList logLines(const QListWidget *log);

// Saves widget's picture as <QV_SCREENSHOT_DIR>/<name>.png when the variable is set.
void saveScreenshot(QWidget *widget, const QString &name);

// boardsim on a loopback address (127.0.0.1 unless told) and a port of its own choice unless
// told, stopped with the object.
class BoardSim {
public:
    explicit BoardSim(const QStringList &options = {}, const QString &address = QStringLiteral("127.0.0.1"),
                      uint16_t port = 0);
    ~BoardSim();
    bool started() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    QString output() const { return output_; }

private:
    QProcess process_;
    QString output_;
    uint16_t port_ = 0;
};

// A UDP port on 127.0.0.1 that never answers: jobs aimed at it wait out their deadlines.
class SilentBoard {
public:
    SilentBoard();
    SilentBoard(const SilentBoard &) = delete;
    SilentBoard &operator=(const SilentBoard &) = delete;
    uint16_t port() const { return port_; }

private:
    platform::UdpSocket socket_;
    uint16_t port_ = 0;
};

// A file of the given size with a recognisable pattern.
QString makeFile(const QString &directory, const QString &name, qint64 size);

}  // namespace formtest

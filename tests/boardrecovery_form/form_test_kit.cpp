/*
 * Test helpers for driving a Qt form: they find named controls, spin the event loop until a
 * condition holds, answer message boxes and file dialogs, check rendered pixels, save screenshots,
 * run the boardsim simulator, hold a silent UDP port and write patterned files. The message box
 * and file dialog helpers are built on whenModal. Its polling timer runs inside the modal's own
 * exec() loop, so it must be armed before the click that opens the dialog. Their shared_ptr
 * records are filled in later, once the dialog has appeared.
 */
#include "tests/boardrecovery_form/form_test_kit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace formtest {

namespace {

// Every poll loop here waits this long between checks, and BoardSim's reads wait ten times as long
// (100 ms).
constexpr int kPollMs = 10;
// How long the simulator gets to print the port it bound.
constexpr int kSimStartMs = 20000;
// At kPollMs per attempt, 1000 attempts give a file dialog about 10 s to take the path.
constexpr int kDialogAttempts = 1000;

}  // namespace

void chooseMode(QWidget &form, boardrecovery::FlashMode mode)
{
    control<QComboBox>(form, "cbMode")->setCurrentIndex(boardrecovery::modeIndex(mode));
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // done() is tested before the deadline, so a condition that already holds returns true even
    // with a zero timeout.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(kPollMs);
    }
    return true;
}

void whenModal(const std::function<bool(QWidget *)> &answer)
{
    // The timer is parented to qApp so it outlives this call, and it only stops and deletes itself
    // once answer() accepts a modal; widgets that answer() rejects are offered again on the next
    // tick.
    auto *timer = new QTimer(qApp);
    timer->setInterval(kPollMs);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && answer(modal)) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

std::shared_ptr<BoxSeen> answerNextBox(QMessageBox::StandardButton button)
{
    auto seen = std::make_shared<BoxSeen>();
    whenModal([seen, button](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box)
            return false;
        seen->shown = true;
        seen->text = box->text();
        seen->caption = box->windowTitle();
        seen->icon = box->icon();
        // Cancel is sent as the Escape key; any other button must be on the box, because its
        // button pointer is clicked directly.
        if (button == QMessageBox::Cancel)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(button)->click();
        return true;
    });
    return seen;
}

namespace {

void recordFileDialog(const QFileDialog &dialog, FileDialogSeen &seen)
{
    seen.shown = true;
    seen.title = dialog.windowTitle();
    seen.initialFiles = dialog.selectedFiles();
    seen.directory = dialog.directory().absolutePath();
    seen.nameFilters = dialog.nameFilters();
}

}  // namespace

std::shared_ptr<FileDialogSeen> cancelNextFileDialog()
{
    auto seen = std::make_shared<FileDialogSeen>();
    whenModal([seen](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return false;
        recordFileDialog(*dialog, *seen);
        dialog->reject();
        return true;
    });
    return seen;
}

std::shared_ptr<FileDialogSeen> chooseInNextFileDialog(const QString &path)
{
    auto seen = std::make_shared<FileDialogSeen>();
    auto attempts = std::make_shared<int>(0);
    whenModal([path, attempts, seen](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return false;
        // Only the first sighting is recorded, because the retries below change the dialog's
        // directory and selection.
        if (!seen->shown)
            recordFileDialog(*dialog, *seen);
        // The dialog reads its directory in the background and may put its own selection
        // back meanwhile: type the name again until it sticks, then accept.
        if (dialog->selectedFiles() != QStringList{path}) {
            if (++*attempts <= kDialogAttempts) {
                const QFileInfo file(path);
                dialog->setDirectory(file.absolutePath());
                if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                    name->setText(file.fileName());
                return false;
            }
            dialog->reject();
            ADD_FAILURE() << "file dialog did not take " << path.toStdString() << " but "
                          << dialog->selectedFiles().join(QLatin1Char(',')).toStdString();
            return true;
        }
        // Any comment here would repeat the existing one.
        QMetaObject::invokeMethod(dialog, "accept");  // protected in QFileDialog, a slot in QDialog
        return true;
    });
    return seen;
}

bool hasPixel(QWidget *widget, const QRect &rect, const QColor &color)
{
    const QImage picture = widget->grab().toImage();
    const QRgb wanted = color.rgb();
    // The bounds are inclusive, and points that fall outside the grabbed image are skipped rather
    // than read.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (picture.valid(x, y) && picture.pixel(x, y) == wanted)
                return true;
    return false;
}

QStringList logLines(const QListWidget *log)
{
    QStringList lines;
    for (int row = 0; row < log->count(); ++row)
        lines << log->item(row)->text();
    return lines;
}

void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString directory = qEnvironmentVariable("QV_SCREENSHOT_DIR");
    if (directory.isEmpty())
        return;
    // mkpath creates any missing parents of the screenshot directory before saving.
    QDir().mkpath(directory);
    widget->grab().save(directory + QLatin1Char('/') + name + QStringLiteral(".png"));
}

BoardSim::BoardSim(const QStringList &options, const QString &address, uint16_t port)
{
    process_.setProgram(qEnvironmentVariable("QV_BIN_DIR") + QStringLiteral("/boardsim"));
    process_.setArguments(
        QStringList{QStringLiteral("--listen"), QStringLiteral("%1:%2").arg(address).arg(port)} + options);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start();
    if (!process_.waitForStarted())
        return;
    // The simulator names the port it bound on its first lines.
    const QRegularExpression portPattern(QStringLiteral("listening on [0-9.]+:(\\d+)"));
    QDeadlineTimer deadline(kSimStartMs);
    while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
        // Output is appended across reads, so a port line that arrives in pieces still matches.
        // The loop also ends if the process exits, and port_ then stays 0, so started() reports
        // false.
        process_.waitForReadyRead(kPollMs * 10);
        output_ += QString::fromUtf8(process_.readAll());
        const auto match = portPattern.match(output_);
        if (match.hasMatch()) {
            port_ = static_cast<uint16_t>(match.captured(1).toUInt());
            // A captured port of 0 does not count, and the search goes on.
            if (port_ != 0)
                return;
        }
    }
}

BoardSim::~BoardSim()
{
    process_.terminate();
    // The process gets a 5 s grace period after terminate() before it is killed.
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

SilentBoard::SilentBoard()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays zero from value-initialisation, so the system picks the port, which is read
    // back after the bind.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_.open() && socket_.bind(address))
        port_ = ntohs(socket_.localAddress().sin_port);
}

QString makeFile(const QString &directory, const QString &name, qint64 size)
{
    QString path = directory + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // The byte at position i is (i*7+3) truncated to char, so it is 3, 10, 17 and so on. Because
    // the 65536-byte chunk holds a whole number of 256-byte periods, the pattern runs on unbroken
    // across chunks.
    QByteArray chunk(64 * 1024, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7 + 3);
    // The last write is cut to what is left: a 1000-byte file gets one 1000-byte write, and a size
    // of 0 leaves an empty file.
    for (qint64 left = size; left > 0; left -= chunk.size())
        file.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
    return path;
}

}  // namespace formtest

/*
 * Holds small helpers for Qt tests: an optional window capture into the directory named by an
 * environment variable, a way to drain this thread's posted events, and a unique scratch directory
 * per test.
 */
#include "tests/support/qt_test_kit.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdlib>

namespace qttest {

void screenshot(QWidget *window, const std::string &name)
{
    const char *dir = std::getenv("QV_SCREENSHOT_DIR");
    if (!dir || !*dir || !window)
        return;
    std::filesystem::create_directories(dir);
    window->grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

bool deliverPostedEvents()
{
    constexpr int kDrainLimitMs = 10000;
    bool delivered = false;
    QObject marker;
    // The marker is posted last, so by the time it runs the events queued before it at its
    // priority have been delivered.
    QMetaObject::invokeMethod(
        &marker, [&] { delivered = true; }, Qt::QueuedConnection);
    const QDeadlineTimer deadline(kDrainLimitMs);
    // Each pass handles events for up to 10 ms. The loop gives up after 10 s and then returns
    // false.
    while (!delivered && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return delivered;
}

ScratchDir::ScratchDir()
{
    // The process id plus a counter shared by all instances keeps two directories from clashing,
    // even across threads.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("qv_gui_scratch_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Whatever an earlier run left at this path is removed first, so each test starts empty.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace qttest

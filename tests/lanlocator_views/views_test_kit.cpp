/*
 * Helpers for Qt GUI tests. waitFor polls a condition while processing events, and useBundle loads
 * a language's resource module and makes it current. whenModalShows and MessageBoxWatcher poll
 * every 10 ms from a QTimer, so they can act on dialogs that block the test inside their own event
 * loop. Their callbacks fire only while an event loop runs.
 */
#include "views_test_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <atomic>
#include <cstdlib>

#include "lanlocator/resources/resource_context.h"

namespace viewstest {

namespace {
// How long a dialog may take to show on a loaded machine.
constexpr int kShowTimeoutMs = 10000;
constexpr int kPollMs = 10;
}  // namespace

bool waitFor(const std::function<bool()> &done, int ms)
{
    // done is checked before each wait, so a condition that already holds returns at once. With ms
    // of 0 nothing is waited and the final done() decides.
    for (int waited = 0; !done() && waited < ms; waited += kPollMs)
        QTest::qWait(kPollMs);
    return done();
}

std::shared_ptr<const resources::CResourceModule> useBundle(const std::string &language)
{
    const char *bin = std::getenv("QV_BIN_DIR");
    // Without QV_BIN_DIR the path is relative to the working directory; for "ru" that is
    // ./locales/lanlocator-ru.so.
    auto module = resources::CResourceModule::load(std::string(bin ? bin : ".") + "/locales/lanlocator-" +
                                                   language + ".so");
    resources::setCurrentModule(module);
    return module;
}

void whenModalShows(const QString &name, const std::function<void(QWidget *)> &actions)
{
    // The timer lives on the heap and removes itself with deleteLater, so it keeps polling after
    // this call returns while a modal exec() blocks the test.
    auto *timer = new QTimer;
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, name, actions, waited] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && (name.isEmpty() || modal->objectName() == name) && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            actions(modal);
            return;
        }
        // After about 1000 ticks the test fails, and whatever modal is up is closed so the test
        // does not stay blocked.
        if ((*waited += kPollMs) > kShowTimeoutMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "dialog " << name.toStdString() << " never showed";
            if (modal)
                modal->close();
        }
    });
    timer->start(kPollMs);
}

MessageBoxWatcher::MessageBoxWatcher()
{
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box || !box->isVisible())
                continue;
            seen.push_back({box->text(), box->windowTitle(), box->icon()});
            // done(Ok) ends the box's own event loop, so the code that showed it carries on.
            box->done(QMessageBox::Ok);
        }
    });
    timer_.start(kPollMs);
}

}  // namespace viewstest

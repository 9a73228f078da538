/*
 * Qt-side helpers for the shell tests: a wait that keeps processing events, the build's binary
 * directory, loading a locale bundle as the current resource module, and clearing the settings.
 * ModalWatcher polls the top-level windows on a 15 ms timer. This lets message boxes opened by the
 * code under test be recorded and answered while that code is blocked in their event loops, and it
 * hands every other new window to a callback.
 */
#include "shell_test_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>

#include "lanlocator/resources/resource_context.h"
#include "lanlocator/shell/locator_settings.h"

namespace shelltest {

bool waitFor(const std::function<bool()> &done, int ms)
{
    // Waits in 10 ms steps, so ms = 25 checks done at 0, 10, 20 and 30 ms, and the final call
    // reports the state after the last wait.
    for (int waited = 0; !done() && waited < ms; waited += 10)
        QTest::qWait(10);
    return done();
}

std::string binDirectory()
{
    const char *bin = std::getenv("QV_BIN_DIR");
    return bin ? bin : ".";
}

std::shared_ptr<const resources::CResourceModule> useBundle(const std::string &language)
{
    auto module =
        resources::CResourceModule::load(binDirectory() + "/locales/lanlocator-" + language + ".so");
    resources::setCurrentModule(module);
    return module;
}

ModalWatcher::ModalWatcher()
{
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    // The timer and the clock start together, so kPatienceMs counts from the watcher's
    // construction, not from the first window.
    timer_.start(15);
    clock_.start();
}

ModalWatcher::~ModalWatcher()
{
    timer_.stop();
}

void ModalWatcher::poll()
{
    // A case that lost its way fails instead of hanging: its dialogs are rejected.
    if (clock_.elapsed() > kPatienceMs) {
        // The failure is reported once, but every later poll past the limit still rejects each
        // visible dialog, so a case that keeps reopening dialogs still ends.
        if (!gaveUp_)
            ADD_FAILURE() << "a window was still open after " << kPatienceMs << " ms";
        gaveUp_ = true;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
                dialog->reject();
        return;
    }
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        // Marked on the widget itself: a box made later may get the address of an old one.
        if (window->property("shelltest_seen").toBool())
            continue;
        // The flag lives on the widget, so a box that stays visible across several polls is
        // answered only once.
        window->setProperty("shelltest_seen", true);
        if (auto *box = qobject_cast<QMessageBox *>(window)) {
            boxes.push_back({box->text(), box->windowTitle(), box->icon()});
            // The button given in answer is used if the box has it; otherwise the default button,
            // else the first one.
            QAbstractButton *button = answer != QMessageBox::NoButton ? box->button(answer) : nullptr;
            if (!button)
                button = box->defaultButton() ? static_cast<QAbstractButton *>(box->defaultButton())
                                              : box->buttons().value(0);
            // The click is posted with a zero-delay timer rather than made here, so it runs inside
            // the box's own modal loop after poll returns, and the button as context drops it if
            // the button is gone first.
            QTimer::singleShot(0, button, [button] { button->click(); });
        } else if (onWindow) {
            QWidget *w = window;
            // Posted the same way, so onWindow runs from the event loop and not inside the scan of
            // top-level widgets.
            QTimer::singleShot(0, w, [this, w] { onWindow(w); });
        }
    }
}

void clearSettings()
{
    auto settings = locator_settings::open();
    // sync follows clear so the emptied settings are written out before the case reads them.
    settings->clear();
    settings->sync();
}

}  // namespace shelltest

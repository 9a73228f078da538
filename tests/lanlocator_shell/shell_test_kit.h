#pragma once
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lanlocator/resources/resource_module.h"
#include "tests/support/qt_test_kit.h"

namespace shelltest {

// Processes events until `done` holds or `ms` pass; returns `done()`.
bool waitFor(const std::function<bool()> &done, int ms = 10000);

// The built bundle of a language ("en", "ru") made the current module.
std::shared_ptr<const resources::CResourceModule> useBundle(const std::string &language);
std::string binDirectory();

// Every message box that appears is recorded and answered (its default button, or the
// one given); every other top-level window that appears is handed to `onWindow`.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon;
};
class ModalWatcher {
public:
    ModalWatcher();
    ~ModalWatcher();
    std::vector<SeenBox> boxes;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;  // none: the default button
    std::function<void(QWidget *)> onWindow;

private:
    static constexpr int kPatienceMs = 60000;
    void poll();
    QTimer timer_;
    QElapsedTimer clock_;
    bool gaveUp_ = false;
};

using qttest::ScratchDir;
using qttest::screenshot;

// Clears the settings file of this run.
void clearSettings();

}  // namespace shelltest

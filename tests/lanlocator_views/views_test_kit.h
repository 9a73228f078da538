#pragma once
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lanlocator/resources/resource_module.h"
#include "tests/support/qt_test_kit.h"

namespace viewstest {

// Processes events until `done` holds or `ms` pass; returns `done()`.
bool waitFor(const std::function<bool()> &done, int ms = 10000);

// The built bundle of a language ("en", "ru") made the current module.
std::shared_ptr<const resources::CResourceModule> useBundle(const std::string &language);

// Runs `actions` on the first modal dialog named `name` (empty: any) once it shows; a dialog that never
// shows fails the test.
void whenModalShows(const QString &name, const std::function<void(QWidget *)> &actions);

// Records and closes (with OK) every message box that shows while it lives.
class MessageBoxWatcher {
public:
    MessageBoxWatcher();
    struct Seen {
        QString text;
        QString title;
        QMessageBox::Icon icon;
    };
    std::vector<Seen> seen;

private:
    QTimer timer_;
};

using qttest::ScratchDir;
using qttest::screenshot;

}  // namespace viewstest

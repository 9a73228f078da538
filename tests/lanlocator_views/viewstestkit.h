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

namespace viewstest {

// Processes events until `done` holds or `ms` pass; returns `done()`.
bool waitFor(const std::function<bool()>& done, int ms = 10000);

// The built bundle of a language ("en", "ru") made the current module.
std::shared_ptr<const resources::CResourceModule> useBundle(const std::string& language);

// Runs `actions` on the first modal dialog named `name` (empty: any) once it shows; a dialog that never
// shows fails the test.
void whenModalShows(const QString& name, std::function<void(QWidget*)> actions);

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

// Saves a picture of `window` as <QV_SCREENSHOT_DIR>/<name>.png when that is set.
void screenshot(QWidget* window, const std::string& name);

// A scratch directory, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace viewstest

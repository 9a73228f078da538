#pragma once
#include <filesystem>
#include <string>

class QWidget;

// Helpers shared by the offscreen Qt suites.
namespace qttest {

// Saves a picture of `window` as <QV_SCREENSHOT_DIR>/<name>.png when that is set.
void screenshot(QWidget *window, const std::string &name);

// Delivers every event posted to this thread before the call: events of one priority are
// delivered in the order they were posted. A check that something did not happen then
// cannot pass merely because it has not happened yet. False if the queue never drained.
bool deliverPostedEvents();

// A scratch directory of its own for one test, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace qttest

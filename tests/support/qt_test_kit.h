#pragma once
#include <filesystem>
#include <string>

class QWidget;

// Helpers shared by the offscreen Qt suites.
namespace qttest {

// Saves a picture of `window` as <QV_SCREENSHOT_DIR>/<name>.png when that is set.
void screenshot(QWidget *window, const std::string &name);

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

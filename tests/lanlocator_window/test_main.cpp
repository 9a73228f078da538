#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

// Settings go to a directory of this run: Qt reads XDG_CONFIG_HOME once, so it is set
// before anything touches QSettings. The single-instance lock lives there too, so a locator
// or another suite running the application meanwhile does not end this one's.
int main(int argc, char** argv) {
  const auto home = std::filesystem::temp_directory_path() / ("locator_window_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / "config");
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  std::filesystem::create_directories(home / "runtime");
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(home);
  return result;
}

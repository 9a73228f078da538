#include "lanlocator/shell/window_main.h"

#include <QApplication>

#include "lanlocator/shell/myapplication.h"
#include "platform/program_dir.h"

int runLocatorWindow(int argc, char **argv) {
  QApplication qt(argc, argv);
  CMyApplication application(argc, argv, platform::programDirectory());
  return application.run();
}

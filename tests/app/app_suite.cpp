#include "app_suite.h"

#include <QApplication>

#include <cstdlib>

#include "os/linux/host.h"

namespace tq::test {

QApplication& qt_app() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "tests_app";
  static char* argv[] = {name, nullptr};
  auto* app = new QApplication(argc, argv);
  // The suite's windows sit on the Linux desktop, as the program's do.
  os::linux_desktop::install_host();
  return *app;
}

}  // namespace tq::test

#include "app_suite.h"

#include <QApplication>

#include <cstdlib>

namespace tq::test {

QApplication& qt_app() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "tests_app";
  static char* argv[] = {name, nullptr};
  return *new QApplication(argc, argv);
}

}  // namespace tq::test

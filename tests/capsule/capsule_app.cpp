#include "capsule_app.h"

#include <QApplication>

#include <cstdlib>

namespace tq::test {

QApplication& capsule_app() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "tests_capsule";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace tq::test

// The os suite's one application on the offscreen platform, for the tests that show the
// development desktop's windows or click kit buttons through the control channel.
#pragma once

#include <QApplication>

#include <cstdlib>

#include "os/linux/host.h"

namespace tq::os::test_support {

// Made by whichever test asks first; the same instance for every later one.
inline QApplication& os_app() {
  if (!QApplication::instance()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "tests_os";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    // The development desktop's windows sit on the Linux desktop, as in the program.
    linux_desktop::install_host();
  }
  return *static_cast<QApplication*>(QApplication::instance());
}

}  // namespace tq::os::test_support

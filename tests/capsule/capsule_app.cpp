#include "capsule_app.h"

#include <QApplication>

#include <cstdlib>

#include "kit/text.h"
#include "os/interface_font.h"
#include "os/linux/host.h"

namespace tq::test {

QApplication& capsule_app() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "tests_capsule";
    static char* argv[] = {name, nullptr};
    auto* created = new QApplication(argc, argv);
    // The program's interface font, so what a test measures is what a person sees.
    kit::set_interface_font(os::interface_font_families("en"));
    // The suite's windows sit on the Linux desktop, as the program's do.
    os::linux_desktop::install_host();
    return created;
  }();
  return *app;
}

}  // namespace tq::test

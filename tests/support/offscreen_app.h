#pragma once
// The one widget application of a test process, on the offscreen platform unless the
// environment names another, made by whichever test asks first. Header-only, and what it sets up
// beside the application chosen at compile time, so that a suite links only the parts it asks
// for (the kit's suites know nothing of the Linux desktop).

#include <QApplication>

#include <cstdlib>
#include <string>

#include "kit/text.h"
#include "os/desktop.h"
#include "os/interface_font.h"
#include "os/linux/host.h"

namespace tq::test {

// What is set up once, right after the application is made.
enum AppSetup : unsigned {
  kBareApp = 0,
  // The program's interface font, so what a test measures is what a person sees.
  kInterfaceFont = 1u << 0,
  // The suite's windows sit on the Linux desktop, as the program's do.
  kLinuxHost = 1u << 1,
  kAsTheProgram = kInterfaceFont | kLinuxHost,
};

// `name` is the program name Qt is given (the suite's). A later call returns the application
// already made, whatever it asks for.
template <unsigned setup = kAsTheProgram>
QApplication& offscreen_app(const char* name) {
  if (auto* made = qobject_cast<QApplication*>(QCoreApplication::instance())) return *made;
  if (QCoreApplication::instance()) std::abort();  // another kind of application: no widgets
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static std::string program = name;
  static char* argv[] = {program.data(), nullptr};
  static int argc = 1;
  auto* app = new QApplication(argc, argv);
  if constexpr ((setup & kInterfaceFont) != 0) {
    kit::set_interface_font(os::desktop().interface_font.families("en"));
  }
  if constexpr ((setup & kLinuxHost) != 0) os::linux_desktop::install_host();
  return *app;
}

}  // namespace tq::test

// The Dock switch on a real desktop: an accessory program's windows leave the taskbar (the
// window manager's _NET_WM_STATE holds SKIP_TASKBAR), windows shown meanwhile stay out of it,
// and a regular program's come back; the development desktop's window keeps its entry.

#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>

#include <memory>
#include <string>

#include "os/app.h"
#include "os/desktop.h"
#include "os/linux/dev_window.h"
#include "os/sim/desktop.h"
#include "os/sim/world.h"
#include "os/x11/desktop.h"
#include "os/x11/parts.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tq::test {
namespace {

using namespace std::chrono_literals;

// Whether the window manager holds the window out of the taskbar, read on a connection of the
// test's own, as a taskbar reads it.
bool skips_taskbar(const std::string& display_name, unsigned long window) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom skip = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == skip;
    XFree(data);
  }
  XCloseDisplay(display);
  return found;
}

TEST(Taskbar, TheDockSwitchTakesTheProgramsWindowsOutOfTheTaskbarAndBack) {
  std::string error;
  auto session = XSession::start(WindowManager::Openbox, &error);
  ASSERT_TRUE(session) << error;
  EnvGuard env;
  env.set("DISPLAY", session->display_name());
  env.set("QT_QPA_PLATFORM", "xcb");
  // No session bus, and none launched: without an address the AT-SPI library's libdbus would
  // start one through the display (dbus-launch), forking the test with its threads running.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-bus");
  os::sim::FreshWorld world;
  os::install_desktop(os::x11::real_desktop());
  {
    int argc = 1;
    char name[] = "tests_display";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto pump_until = [&](const std::function<bool()>& done) {
      return eventually(
          [&] {
            app.processEvents();
            return done();
          },
          20s);
    };
    const std::string& x = session->display_name();

    auto main = std::make_unique<QWidget>();
    main->resize(300, 200);
    main->show();
    auto dev = std::make_unique<QWidget>();
    dev->setObjectName(os::linux_desktop::kDevWindowId);
    dev->resize(200, 100);
    dev->show();
    ASSERT_TRUE(pump_until([&] { return main->isVisible() && dev->isVisible(); }));

    os::desktop().activation.set_activation_policy(os::ActivationPolicy::Accessory);
    EXPECT_EQ(os::x11::activation_policy(), os::ActivationPolicy::Accessory);
    EXPECT_TRUE(pump_until([&] { return skips_taskbar(x, main->winId()); }));
    auto later = std::make_unique<QWidget>();
    later->resize(200, 100);
    later->show();
    EXPECT_TRUE(pump_until([&] { return skips_taskbar(x, later->winId()); }));
    EXPECT_FALSE(skips_taskbar(x, dev->winId()));

    os::desktop().activation.set_activation_policy(os::ActivationPolicy::Regular);
    EXPECT_TRUE(pump_until(
        [&] { return !skips_taskbar(x, main->winId()) && !skips_taskbar(x, later->winId()); }));
    EXPECT_FALSE(skips_taskbar(x, dev->winId()));
  }
  os::install_desktop(os::sim::simulated_desktop());
}

}  // namespace
}  // namespace tq::test

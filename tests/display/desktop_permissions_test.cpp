// The permissions on a real desktop are what its display grants: trust when synthetic keys can
// be posted (XTest), Input Monitoring when the display's key events can be read (XInput 2); the
// simulated world's grants play no part there. Reading other applications takes toolkit
// accessibility on the accessibility bus, which only the person's click in the onboarding
// switches on, since it persists in the desktop's settings.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility_bus.h"
#include "os/desktop.h"
#include "os/permissions.h"
#include "os/sim/desktop.h"
#include "os/sim/world.h"
#include "os/x11/permissions.h"
#include "real_desktop.h"
#include "settings/permissions.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "x_session.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tq::test {
namespace {

using namespace std::chrono_literals;

struct DisplayCase {
  const char* name;
  std::vector<std::string> server_options;
  bool keys_can_be_posted;
  bool keys_can_be_read;
};

// Xvfb cannot leave XInput 2 out (it is part of the server); a display that cannot be opened
// grants nothing.
TEST(DisplayPermissions, AreWhatTheDisplayOffers) {
  const DisplayCase cases[] = {
      {"every extension", {}, true, true},
      {"no XTest", {"-extension", "XTEST"}, false, true},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto x = XSession::start(WindowManager::Absent, &error, c.server_options);
    ASSERT_TRUE(x) << error;
    const os::x11::DisplayGrants grants = os::x11::probe_display_grants(x->display_name());
    EXPECT_EQ(grants.keys_can_be_posted, c.keys_can_be_posted);
    EXPECT_EQ(grants.keys_can_be_read, c.keys_can_be_read);
  }
  const os::x11::DisplayGrants none = os::x11::probe_display_grants(":31999");
  EXPECT_FALSE(none.keys_can_be_posted);
  EXPECT_FALSE(none.keys_can_be_read);
}

// Installed, the real desktop's part answers the program's permission calls from $DISPLAY
// whatever the simulated world says, and the views' snapshot reads the same. (The part alone:
// the whole real desktop would start the AT-SPI thread, which may still be reading the display
// when the test ends it.)
TEST(DisplayPermissions, TheRealPartAnswersFromItsDisplayNotFromTheSimulation) {
  std::string error;
  auto x = XSession::start(WindowManager::Absent, &error, {"-extension", "XTEST"});
  ASSERT_TRUE(x) << error;
  ASSERT_EQ(::setenv("DISPLAY", x->display_name().c_str(), 1), 0);
  // No session bus: nothing to read other applications through.
  ASSERT_EQ(::unsetenv("DBUS_SESSION_BUS_ADDRESS"), 0);
  ASSERT_EQ(::unsetenv("XDG_RUNTIME_DIR"), 0);
  os::sim::FreshWorld world;
  os::Desktop real = os::sim::simulated_desktop();
  real.permissions = os::x11::permissions_part();
  os::install_desktop(real);
  EXPECT_FALSE(os::desktop().permissions.accessibility_trusted());
  // No prompt to show on X11: the prompt variant answers the state.
  EXPECT_FALSE(os::desktop().permissions.accessibility_trusted_with_prompt());
  EXPECT_TRUE(os::desktop().permissions.input_monitoring_granted());
  EXPECT_FALSE(os::desktop().permissions.applications_readable());
  // The simulated world's grant (the development desktop's) changes nothing here, and its own
  // parts keep answering from it.
  EXPECT_TRUE(os::sim::accessibility_trusted());
  const settings::PermissionSnapshot shown = settings::read_permissions(nullptr);
  EXPECT_FALSE(shown.accessibility);
  EXPECT_TRUE(shown.input_monitoring);
  EXPECT_FALSE(shown.applications_readable);
  os::install_desktop(os::sim::simulated_desktop());
}

// The program itself on a real desktop: what the onboarding shows on its permission steps.
class DesktopPermissions : public RealDesktopTest {
 protected:
  explicit DesktopPermissions(RealDesktopOptions options = {})
      : RealDesktopTest(std::move(options)) {}

  std::size_t shown(const std::string& id) {
    const nlohmann::json answer = must({{"cmd", "shown"}, {"id", id}});
    return answer.value("shown", std::size_t{0});
  }

  // Next, through the sign-in, until the onboarding shows `step`.
  void walk_onboarding_to(int step) {
    for (int at = onboarding_step(); at < step; at = onboarding_step()) {
      ASSERT_TRUE(wait_until([&] { return click("ob-next"); })) << "no Next on step " << at;
      const auto limit = at == 1 ? 30s : 10s;
      ASSERT_TRUE(wait_until([&] { return onboarding_step() == at + 1; }, limit))
          << "the onboarding stayed on step " << at << "\nbrowser: " << browser_log();
    }
    // The step is drawn on the program's next turn.
    ASSERT_TRUE(wait_until([&] { return shown("ob-back") == 1; }));
  }
};

// On a display with XTest both steps say granted: no Open Settings, no restart hint, even with
// the simulated world refusing both (as the development desktop's control channel can).
TEST_F(DesktopPermissions, TheOnboardingShowsBothGrantedOnADisplayWithXTest) {
  ASSERT_NO_FATAL_FAILURE(launch());
  must({{"cmd", "refuse"}, {"permission", "accessibility"}});
  must({{"cmd", "refuse"}, {"permission", "input_monitoring"}});
  ASSERT_NO_FATAL_FAILURE(walk_onboarding_to(2));
  EXPECT_EQ(shown("ob-open-ax"), 0u) << log_text();
  ASSERT_NO_FATAL_FAILURE(walk_onboarding_to(3));
  EXPECT_EQ(shown("ob-open-im"), 0u) << log_text();
  EXPECT_EQ(shown("ob-im-restart-app"), 0u);
  EXPECT_NE(log_text().find("display permissions key_events=\"granted\" "
                            "synthetic_keys=\"granted\""),
            std::string::npos)
      << log_text();
}

class DesktopPermissionsWithoutXTest : public DesktopPermissions {
 protected:
  DesktopPermissionsWithoutXTest()
      : DesktopPermissions(RealDesktopOptions{.server_options = {"-extension", "XTEST"}}) {}
};

TEST_F(DesktopPermissionsWithoutXTest, TheOnboardingShowsAccessibilityNotGranted) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(walk_onboarding_to(2));
  EXPECT_EQ(shown("ob-open-ax"), 1u) << log_text();
  // Without trust there is nothing to read with: the switch is not offered.
  EXPECT_EQ(shown("ob-enable-reading"), 0u);
  ASSERT_NO_FATAL_FAILURE(walk_onboarding_to(3));
  EXPECT_EQ(shown("ob-open-im"), 0u);
}

// The desktop's accessibility bus, with toolkit accessibility off as on a fresh desktop. The
// bus launcher keeps the switch in settings held in memory, so nothing reaches the person's.
class DesktopPermissionsWithAccessibilityBus : public DesktopPermissions {
 protected:
  explicit DesktopPermissionsWithAccessibilityBus(RealDesktopOptions options = {},
                                                  bool launcher_knows_display = true)
      : DesktopPermissions(std::move(options)), launcher_knows_display_(launcher_knows_display) {}

  void SetUp() override {
    DesktopPermissions::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_THROW(a11y_ = std::make_unique<AccessibilityBus>(
                        desktop_->bus(), desktop_->x().display_name(), launcher_knows_display_));
    for (const auto& [name, value] : AccessibilityBus::env()) launch_env_[name] = value;
  }

  // What another client of the session bus reads from the launcher; none when it cannot.
  std::optional<std::string> ask_launcher(std::vector<std::string> call_args) {
    std::vector<std::string> args = {"call",          "--session",     "--dest",  "org.a11y.Bus",
                                     "--object-path", "/org/a11y/bus", "--method"};
    args.insert(args.end(), call_args.begin(), call_args.end());
    ChildProcess call("/usr/bin/gdbus", {{"DBUS_SESSION_BUS_ADDRESS", desktop_->bus().address()}},
                      args);
    if (call.wait_exit(10s) != 0) return std::nullopt;
    return call.output();
  }
  std::optional<bool> status(const std::string& property) {
    auto out = ask_launcher({"org.freedesktop.DBus.Properties.Get", "org.a11y.Status", property});
    if (!out) return std::nullopt;
    if (out->find("<true>") != std::string::npos) return true;
    if (out->find("<false>") != std::string::npos) return false;
    return std::nullopt;
  }
  // The launcher's IsEnabled as another client of the bus reads it.
  std::optional<bool> toolkit_accessibility() { return status("IsEnabled"); }

  std::unique_ptr<AccessibilityBus> a11y_;
  bool launcher_knows_display_ = true;
};

TEST_F(DesktopPermissionsWithAccessibilityBus, OnlyTheOnboardingsClickSwitchesReadingOn) {
  ASSERT_EQ(toolkit_accessibility(), false);
  ASSERT_NO_FATAL_FAILURE(launch());
  // Entering the step asks for its permission: that alone switches nothing.
  ASSERT_NO_FATAL_FAILURE(walk_onboarding_to(2));
  EXPECT_EQ(shown("ob-open-ax"), 0u);
  ASSERT_EQ(shown("ob-enable-reading"), 1u) << log_text();
  EXPECT_EQ(toolkit_accessibility(), false);

  ASSERT_TRUE(click("ob-enable-reading"));
  EXPECT_TRUE(wait_until([&] { return toolkit_accessibility() == true; }, 10s));
  EXPECT_TRUE(wait_until([&] { return shown("ob-enable-reading") == 0; })) << log_text();
  EXPECT_EQ(log_count("toolkit accessibility switched on for this session and kept in the "
                      "desktop's settings; applications already running may need a restart "
                      "before they can be read"),
            1u)
      << log_text();
}

// A launcher the session bus started without the display in its environment: it never names
// its bus on the display, where Qt 5 applications look for it.
class DesktopPermissionsWithALauncherOffTheDisplay : public DesktopPermissionsWithAccessibilityBus {
 protected:
  DesktopPermissionsWithALauncherOffTheDisplay()
      : DesktopPermissionsWithAccessibilityBus(RealDesktopOptions{}, false) {}

  // The display root's "AT_SPI_BUS" as another client of the display reads it.
  std::optional<std::string> bus_named_on_display() {
    Display* display = XOpenDisplay(desktop_->x().display_name().c_str());
    if (!display) return std::nullopt;
    std::optional<std::string> name;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display, "AT_SPI_BUS", False);
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 128, False, XA_STRING,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
      if (type == XA_STRING) name.emplace(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    XCloseDisplay(display);
    return name;
  }
  std::optional<std::string> launcher_address() {
    auto out = ask_launcher({"org.a11y.Bus.GetAddress"});
    if (!out) return std::nullopt;
    const auto start = out->find('\'');
    const auto end = out->rfind('\'');
    if (start == std::string::npos || end <= start) return std::nullopt;
    return out->substr(start + 1, end - start - 1);
  }

  // The Qt 5 target as the desktop starts it: without Qt's switch that puts it on the bus
  // whatever the desktop says.
  std::unique_ptr<ChildProcess> start_qt5(const std::string& text) {
    std::map<std::string, std::string> env = home_env();
    for (const auto& [name, value] : desktop_->env()) env[name] = value;
    env["GSETTINGS_BACKEND"] = "memory";
    EXPECT_EQ(env.count("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), 0u);
    auto app = std::make_unique<ChildProcess>("/usr/bin/python3", env,
                                              std::vector<std::string>{TQ_QT5_TARGET, text});
    EXPECT_TRUE(app->wait_for_output("ready", 30s)) << app->output();
    return app;
  }
  // The text of the application's field as another client of the accessibility bus reads it;
  // empty while the application is not on the bus.
  std::string read_through_bus(pid_t pid) {
    std::map<std::string, std::string> env = home_env();
    for (const auto& [name, value] : desktop_->env()) env[name] = value;
    ChildProcess reader("/usr/bin/python3", env,
                        std::vector<std::string>{TQ_ATSPI_TEXT, std::to_string(pid)});
    const std::optional<int> status = reader.wait_exit(20s);
    reader_said_ = reader.output();
    if (status != 0) return "";
    std::string text = reader.output();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  // What the reader last said, for a failure's message.
  std::string reader_said_;
};

// Qt 5 joins the bus only where the display names it (or a screen reader is on, which nothing
// here asks for): after the grant the program names it, and a Qt 5 application started then is
// read, with the screen reader's switch still off.
TEST_F(DesktopPermissionsWithALauncherOffTheDisplay, AQt5ApplicationStartedAfterTheGrantIsRead) {
  ASSERT_EQ(toolkit_accessibility(), false);
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(walk_onboarding_to(2));
  ASSERT_EQ(shown("ob-enable-reading"), 1u) << log_text();
  EXPECT_EQ(bus_named_on_display(), std::nullopt);

  ASSERT_TRUE(click("ob-enable-reading"));
  ASSERT_TRUE(wait_until([&] { return toolkit_accessibility() == true; }, 10s));
  const std::optional<std::string> address = launcher_address();
  ASSERT_TRUE(address) << "the launcher gave no address";
  ASSERT_TRUE(wait_until([&] { return bus_named_on_display() == address; }, 10s)) << log_text();
  EXPECT_EQ(log_count("accessibility bus named on the display: Qt 5 applications started from "
                      "now on can be read"),
            1u)
      << log_text();

  auto target = start_qt5("qt five field");
  EXPECT_TRUE(wait_until([&] { return read_through_bus(target->pid()) == "qt five field"; }, 30s))
      << "the reader said: " << reader_said_ << "\nthe target said: " << target->output();
  EXPECT_EQ(status("ScreenReaderEnabled"), false);
}

class ReminderWithoutXTest : public DesktopPermissionsWithAccessibilityBus {
 protected:
  ReminderWithoutXTest()
      : DesktopPermissionsWithAccessibilityBus(
            RealDesktopOptions{.server_options = {"-extension", "XTEST"}}) {}
};

// Onboarded, the reminder dismissed, trust missing: start-up opens the main window and reminds
// 1.5 s later with the trust prompt, which on X11 only answers the state.
TEST_F(ReminderWithoutXTest, StartUpsReminderOnlyReminds) {
  std::filesystem::create_directories(home_.data_dir());
  write_text(home_.data_dir() / "config.json",
             R"({"onboarded": true, "onboarding_reminder_dismissed": true})");
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_TRUE(wait_for_log("accessibility trust asked with its prompt", 20s)) << log_text();
  EXPECT_EQ(toolkit_accessibility(), false);
  EXPECT_EQ(log_count("toolkit accessibility switched on"), 0u);
}

}  // namespace
}  // namespace tq::test

// What the real desktop itself says reaches the program: a window in front that is no
// application's (a dock) takes no paste, a keyboard map without the paste's key makes the paste
// fail aloud instead of typing nothing, and the desktop's colour scheme, heard from its Settings
// portal, switches the program's look in Auto while it runs.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "accessible_desktop.h"
#include "e2e/e2e_fixture.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;

class DesktopWindows : public AccessibleDesktopTest {
 protected:
  // Runs `command` with the display of the desktop.
  void on_display(const std::string& command) {
    const std::string line = "export DISPLAY=" + desktop_->x().display_name() + "; " + command;
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }
};

// The window in front becomes a dock (as a panel that took the focus) and nothing in it is
// focused for Accessibility (xterm is not on the bus): the focus classification finds no
// application in front, and the text goes to the copied card; nothing is typed into it.
TEST_F(DesktopWindows, ADockInFrontWithABlankFocusGetsTheCopiedCard) {
  const std::string spoken = e2e::kSpoken;
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto dock =
      start_app({"/usr/bin/xterm", "-e", "/bin/sh", "-c", "stty raw -echo; exec cat > '{}'"}, "");
  ASSERT_NO_FATAL_FAILURE(on_display(
      "xprop -id \"$(xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //')\" -f _NET_WM_WINDOW_TYPE "
      "32a -set _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_DOCK"));
  ASSERT_EQ(active_window_pid(), dock->pid());
  ASSERT_NO_FATAL_FAILURE(dictate());
  EXPECT_TRUE(wait_for_log("focus: AX focus blank → no external frontmost app")) << log_text();
  EXPECT_TRUE(wait_for_log("result: copying text to clipboard and opening the copied card"))
      << log_text();
  EXPECT_TRUE(wait_until([&] { return read_clipboard() == spoken; })) << log_text();
  EXPECT_EQ(log_count("synthesize ⌘V"), 0u) << log_text();
  EXPECT_EQ(dock->text(), "");
}

// The keyboard map has no key for V at all: the paste cannot be made, says so with the key it
// lacks and fails, and the text is on the copied card; the field is untouched.
TEST_F(DesktopWindows, AKeyboardMapWithoutVGivesTheWarningAndTheCopiedCard) {
  const std::string spoken = e2e::kSpoken;
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto field = start_qt("Notes");
  // The V's own key, and any other that gives a "v", lose their symbols.
  ASSERT_NO_FATAL_FAILURE(on_display(
      "sh -c 'for k in $(xmodmap -pke | grep -wi v | sed \"s/keycode *\\([0-9]*\\).*/\\1/\"); do "
      "xmodmap -e \"keycode $k =\"; done; xmodmap -e \"keycode 55 =\"'"));
  ASSERT_NO_FATAL_FAILURE(dictate());
  EXPECT_TRUE(wait_for_log("synthesize ⌘V failed: the keyboard map has no key for V"))
      << log_text();
  EXPECT_TRUE(wait_for_log("result: copying text to clipboard and opening the copied card"))
      << log_text();
  EXPECT_TRUE(wait_until([&] { return read_clipboard() == spoken; })) << log_text();
  EXPECT_EQ(log_count("result: paste succeeded"), 0u) << log_text();
  EXPECT_EQ(field->text(), "Notes");
}

// The desktop's Settings portal says dark as the program starts, and light later: in Auto the
// program starts dark and follows the change.
TEST_F(DesktopWindows, AutoFollowsTheDesktopsColourSchemeWhileItRuns) {
  const auto scheme = home_.root() / "color-scheme";
  std::ofstream(scheme) << "1";
  ChildProcess portal("/usr/bin/python3", app_env(),
                      std::vector<std::string>{TQ_PORTAL_PEER, scheme.string()});
  ASSERT_TRUE(portal.wait_for_output("ready", 20s)) << portal.output();
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  EXPECT_TRUE(wait_for_log("appearance: the desktop's colour scheme appearance=\"dark\""))
      << log_text();
  std::ofstream(scheme, std::ios::trunc) << "2";
  portal.send_signal(SIGUSR1);
  EXPECT_TRUE(wait_for_log("appearance: the desktop's colour scheme changed appearance=\"light\""))
      << log_text();
  EXPECT_TRUE(wait_for_log("theme: the system's appearance changed → following it")) << log_text();
}

}  // namespace
}  // namespace tq::test

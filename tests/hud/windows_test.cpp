/*
 * Sends the window commands to the HUD view and checks which windows the fake toolkit opens or
 * brings forward, and whether the Dock icon follows them. A slot in the view remembers each
 * window's handle, and a repeated command reuses the window while it is open. The icon appears
 * with an open, and a periodic check hides it after the last window has closed, so those tests
 * advance the clock. Services and toolkit errors that a test replaces are set before the view is
 * created or the command is sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/main_thread.h"
#include "hud/hud_fixture.h"
#include "i18n/i18n.h"
#include "os/sim/world.h"
#include "system/platform.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using hud::WindowKind;

// The real process services, with the development build's answer chosen by the test.
class BuildServices final : public hud::SystemServices {
 public:
  explicit BuildServices(bool dev) : dev_(dev) {}
  hud::MicrophoneStatus microphone_status() override { return real_.microphone_status(); }
  // The sender is moved on, as the real service keeps the means to resend the command once the
  // prompt is answered.
  void request_microphone_permission(AppCommand command, CommandSender commands) override {
    real_.request_microphone_permission(command, std::move(commands));
  }
  bool accessibility_trusted() override { return real_.accessibility_trusted(); }
  void play_start_cue() override { real_.play_start_cue(); }
  void play_stop_cue() override { real_.play_stop_cue(); }
  void set_system_output_muted(bool muted) override { real_.set_system_output_muted(muted); }
  std::optional<std::string> app_name_for_pid(std::optional<int> pid) override {
    return real_.app_name_for_pid(pid);
  }
  void set_dock_visible(bool visible) override { real_.set_dock_visible(visible); }
  void activate_app() override { real_.activate_app(); }
  bool is_dev_build() override { return dev_; }

 private:
  hud::PlatformServices real_;
  bool dev_;
};

class WindowsTest : public HudTest {
 protected:
  WindowsTest() {
    // The test's thread is the program's main thread, where the Dock is changed.
    base::set_main_thread();
    // As start-up leaves it.
    platform::set_dock_visible(false);
  }
  // Reads the Dock state from the simulated system's activation policy, so it shows what really
  // reached the platform and not what the view believes.
  bool dock_visible() const {
    return os::sim::world().activation_policy() == os::ActivationPolicy::Regular;
  }
};

TEST_F(WindowsTest, EachWindowOpensWithItsOptions) {
  // Set before create_view(), so the view is built with these services and the main title carries
  // no development mark.
  system = std::make_shared<BuildServices>(false);
  create_view();
  send(AppCommand::OpenMain);
  send(AppCommand::OpenSettings);
  send(AppCommand::OpenOnboarding);
  send(AppCommand::OpenLogin);
  ASSERT_EQ(windows->options.size(), 4u);
  auto expect = [](const hud::WindowOptions& o, WindowKind kind, float w, float h, float min_w,
                   float min_h, std::optional<std::string> title) {
    EXPECT_EQ(o.kind, kind);
    EXPECT_EQ(o.width, w);
    EXPECT_EQ(o.height, h);
    EXPECT_EQ(o.min_width, min_w);
    EXPECT_EQ(o.min_height, min_h);
    EXPECT_EQ(o.title, title);
    // One check for the flags shared by the four windows; only kind, sizes and title differ.
    EXPECT_TRUE(o.focus && o.show && o.movable && o.resizable && o.minimizable && o.opaque);
  };
  // The main window alone can shrink below its opening size; the others have equal opening and
  // minimum sizes.
  expect(windows->options[0], WindowKind::Main, 920, 640, 720, 520, "Talvo Quorl");
  expect(windows->options[1], WindowKind::Settings, 660, 480, 660, 480,
         i18n::text("settings.window_title"));
  // Titled with the product's name, not the executable's.
  expect(windows->options[2], WindowKind::Onboarding, 520, 472, 520, 472, "Talvo Quorl");
  expect(windows->options[3], WindowKind::Login, 400, 420, 400, 420, "Talvo Quorl");
  // One activation for each open, because the app has to come to the front for its window to be
  // seen.
  EXPECT_EQ(os::sim::world().activations(), 4);
  EXPECT_TRUE(dock_visible());
}

TEST_F(WindowsTest, TheDevelopmentBuildSaysSoInTheMainWindowTitle) {
  system = std::make_shared<BuildServices>(true);
  create_view();
  send(AppCommand::OpenMain);
  ASSERT_EQ(windows->options.size(), 1u);
  EXPECT_EQ(windows->options[0].title, std::optional<std::string>("Talvo Quorl(Dev)"));
}

TEST_F(WindowsTest, OpeningAnOpenWindowBringsItForward) {
  create_view();
  send(AppCommand::OpenMain);
  // History is a page of the main window, so this brings the open one forward and switches its
  // page instead of opening a second window.
  send(AppCommand::OpenHistory);
  send(AppCommand::OpenMain);
  EXPECT_EQ(windows->opened, (std::vector<std::string>{"main", "history page"}));
  EXPECT_EQ(windows->activated, (std::vector<std::string>{"main", "main"}));
  EXPECT_EQ(windows->open_count(), 1u);
  // One for the open and one for each of the two times the window was brought forward.
  EXPECT_EQ(os::sim::world().activations(), 3);

  // Once the user closed it, the next command opens a new one, and its view is the one asked.
  windows->close(WindowKind::Main);
  // The slot isn't cleared by the close, so the old handle can still be read here and compared
  // with the new one.
  const hud::WindowHandle first = *view->window_slots().main;
  send(AppCommand::OpenHistory);
  EXPECT_EQ(windows->opened,
            (std::vector<std::string>{"main", "history page", "main", "history page"}));
  EXPECT_NE(*view->window_slots().main, first);
}

TEST_F(WindowsTest, TheAboutTabIsShownInTheSettingsWindow) {
  create_view();
  send(AppCommand::CheckUpdates);
  send(AppCommand::CheckUpdates);
  // The second command finds the settings window open and only shows the tab again, while the
  // update check runs both times.
  EXPECT_EQ(windows->opened, (std::vector<std::string>{"settings", "about tab", "about tab"}));
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"check", "check"}));
}

TEST_F(WindowsTest, TheDockIconGoesWithTheLastWindow) {
  create_view();
  send(AppCommand::OpenSettings);
  send(AppCommand::OpenMain);
  EXPECT_TRUE(dock_visible());
  // Several watcher checks pass with windows open, and none of them may hide the icon.
  advance(3s);
  EXPECT_TRUE(dock_visible());

  windows->close(WindowKind::Main);
  advance(3s);
  EXPECT_TRUE(dock_visible()) << "the settings window is still open";

  windows->close(WindowKind::Settings);
  // One full watcher period, so at least one check falls after the close wherever the close lies
  // between two checks.
  advance(600ms);
  EXPECT_FALSE(dock_visible());
  // Nothing shows it again by itself.
  advance(10s);
  EXPECT_FALSE(dock_visible());
}

TEST_F(WindowsTest, TheDockIconHidesWithinAWatcherPeriodAfterTheClose) {
  create_view();
  send(AppCommand::OpenLogin);
  advance(250ms);
  windows->close(WindowKind::Login);
  // 250 + 349 = 599 ms after the open. The close itself doesn't hide the icon; only the check at
  // 600 ms does.
  advance(349ms);
  EXPECT_TRUE(dock_visible());
  advance(1ms);  // the watcher's check 600 ms after the open
  EXPECT_FALSE(dock_visible());
}

TEST_F(WindowsTest, AFailedOpenIsLoggedAndLeavesTheDockAlone) {
  struct Case {
    AppCommand command;
    const char* log;
  };
  const Case cases[] = {
      {AppCommand::OpenMain, "open main window: toolkit refused"},
      {AppCommand::OpenSettings, "open settings window: toolkit refused"},
      {AppCommand::OpenOnboarding, "open onboarding window: toolkit refused"},
      {AppCommand::OpenLogin, "open login window: toolkit refused"},
  };
  // Makes each open in the toolkit fail until it is reset.
  windows->open_error = "toolkit refused";
  create_view();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    send(c.command);
    auto lines = logged(c.log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    // The icon may appear only after a successful open, or it would stand there with no window
    // behind it.
    EXPECT_FALSE(dock_visible());
  }
  EXPECT_FALSE(view->window_slots().main.has_value());
  EXPECT_FALSE(view->window_slots().login.has_value());

  // A window that opened before keeps its slot when a later open fails.
  windows->open_error.reset();
  send(AppCommand::OpenLogin);
  // Keeps the handle to show that the close leaves it in the slot and that the failed open neither
  // clears nor replaces it.
  const auto login = view->window_slots().login;
  windows->close(WindowKind::Login);
  advance(600ms);
  EXPECT_FALSE(dock_visible());
  windows->open_error = "toolkit refused";
  send(AppCommand::OpenLogin);
  EXPECT_EQ(view->window_slots().login, login);
  EXPECT_FALSE(dock_visible());
}

TEST_F(WindowsTest, ADictationWithoutAccountBringsTheOpenSignInWindowForward) {
  auth.borrow_mut()->clear();
  create_view();
  send(AppCommand::OpenLogin);
  // The trigger needs an account and asks for the login window, which is open already, so it is
  // activated and not opened twice.
  send(AppCommand::ToggleDictation);
  EXPECT_EQ(windows->opened, (std::vector<std::string>{"login"}));
  EXPECT_EQ(windows->activated, (std::vector<std::string>{"login"}));
}

TEST_F(WindowsTest, ThePracticeStepNeedsTheOnboardingInFrontOnItsStep) {
  struct Case {
    const char* name;
    int step;
    bool in_front;
    bool practice;
  };
  const Case cases[] = {
      {"practice step in front", 6, true, true},
      {"another step", 5, true, false},
      {"another application in front", 6, false, false},
  };
  create_view();
  send(AppCommand::OpenOnboarding);
  // The onboarding window stays open through the cases; only its step and whether it is in front
  // change.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows->onboarding_step = c.step;
    if (c.in_front) {
      // Opening it again only brings it forward, which also undoes a deactivate().
      send(AppCommand::OpenOnboarding);
    } else {
      windows->deactivate();
    }
    send(AppCommand::ToggleDictation);
    EXPECT_EQ(state().practice, c.practice);
    send(AppCommand::Cancel);
    // Longer than the 5.35 s a Cancelled face can stay, so the capsule is free before the next
    // case starts a take.
    advance(6s);
  }
  // The repeated commands must have reused the one window.
  EXPECT_EQ(windows->opened, (std::vector<std::string>{"onboarding"}));
}

}  // namespace
}  // namespace tq::test

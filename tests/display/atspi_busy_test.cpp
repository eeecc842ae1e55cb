// The AT-SPI part against a GTK 3 window of 20,000 labels above its focused entry, on the real
// display and accessibility bus, in the test's own process as the program: the focus snapshot
// finds the entry within its budget, and after each snapshot the application is free again at
// once (it answers the next question within a second), so a paste the person makes then is not
// held up behind the program's questions. Whether the application turns its main loop is what
// the paste asks of it past its horizon: a stopped one does not, the same one running again does.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "accessibility_bus.h"
#include "os/accessibility.h"
#include "os/ax_names.h"
#include "os/desktop.h"
#include "os/sim/desktop.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "os/x11/atspi_accessibility.h"
#include "real_desktop.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "system/focus.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLabels = 20'000;
constexpr int kSnapshots = 5;
// GTK lays all the labels out before the window shows: on a loaded machine that alone took
// minutes.
constexpr auto kLabelsAppear = 600s;
// The one-time cost: the first client that asks for the application's bus address makes its
// bridge register every element of the window.
constexpr auto kFirstMeeting = 300s;

class AtspiBusyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    desktop_ = test::RealDesktop::start(home_.root() / "desktop", {}, &error);
    ASSERT_TRUE(desktop_) << error;
    ASSERT_NO_THROW(a11y_ = std::make_unique<test::AccessibilityBus>(desktop_->bus(),
                                                                     desktop_->x().display_name()));
    env_.set("DBUS_SESSION_BUS_ADDRESS", desktop_->bus().address());
    env_.unset("AT_SPI_BUS_ADDRESS");
    env_.set("DISPLAY", desktop_->x().display_name());
    os::Desktop chosen = os::sim::simulated_desktop();
    chosen.accessibility = os::x11::atspi_accessibility();
    chosen.answered_by.accessibility = "AT-SPI";
    os::install_desktop(chosen);
    chosen.accessibility.read_at_start();
  }

  std::map<std::string, std::string> target_env() const {
    auto env =
        test::program_env(home_.home().string(), home_.tmp().string(), home_.runtime().string());
    for (const auto& [name, value] : desktop_->env()) env[name] = value;
    for (const auto& [name, value] : test::AccessibilityBus::env()) env[name] = value;
    return env;
  }

  // Whether the application answers a question asked now within `limit`.
  bool answers_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto asked = Clock::now();
    return test::eventually(
        [&] { return os::desktop().accessibility.answered_since(pid, asked).value_or(false); },
        limit);
  }

  os::sim::FreshWorld world_;
  test::TempHome home_;
  test::EnvGuard env_;
  std::unique_ptr<test::RealDesktop> desktop_;
  std::unique_ptr<test::AccessibilityBus> a11y_;
};

TEST_F(AtspiBusyTest, AWindowOfTwentyThousandLabelsIsFreeRightAfterEachFocusSnapshot) {
  const fs::path received = home_.root() / "labels.txt";
  test::ChildProcess app("/usr/bin/python3", target_env(),
                         std::vector<std::string>{TQ_LABELS_TARGET, received.string(),
                                                  std::to_string(kLabels), "before"});
  ASSERT_TRUE(app.wait_for_output("ready", kLabelsAppear)) << app.output();
  os::RunningApplication front;
  front.pid = app.pid();
  front.bundle_identifier = "labels-target";
  front.localized_name = "Labels Target";
  os::sim::workspace().add_application(front);
  os::sim::workspace().set_frontmost(app.pid());
  test::LogCapture logs;

  // The first meeting: however long the application's bridge takes over it, it ends.
  const auto met = Clock::now();
  ASSERT_TRUE(answers_within(app.pid(), kFirstMeeting));
  const auto meeting =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - met).count();

  for (int i = 0; i < kSnapshots; ++i) {
    SCOPED_TRACE("snapshot " + std::to_string(i + 1));
    const auto start = Clock::now();
    const insertion::FocusSnapshot snapshot = insertion::focus_snapshot();
    const auto took = Clock::now() - start;
    EXPECT_EQ(snapshot.focus_class, insertion::FocusClass::Editable);
    EXPECT_EQ(snapshot.role, std::string(os::kAxTextFieldRole));
    EXPECT_LE(took, insertion::kFocusSnapshotBudget + 200ms);
    // Free again: the person's paste would be taken now.
    EXPECT_TRUE(answers_within(app.pid(), 1s));
  }

  app.send_signal(SIGSTOP);
  EXPECT_FALSE(answers_within(app.pid(), 1s)) << "a stopped application answered";
  app.send_signal(SIGCONT);
  EXPECT_TRUE(answers_within(app.pid(), 10s));

  std::cout << "the first meeting kept the application " << meeting << " ms\n";
  for (const auto& line : logs.messages_starting_with("AT-SPI: ")) std::cout << line << "\n";
  std::ifstream busy(received.string() + ".busy");
  std::cout << "the application's main loop held (ms, ended at ms since ready):\n"
            << busy.rdbuf() << std::flush;
}

}  // namespace
}  // namespace tq

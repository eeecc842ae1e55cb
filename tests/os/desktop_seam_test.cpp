// The seam: every call of src/os/ goes to the part of the installed desktop, the simulation's
// until one is installed, and a simulated part that needs another part asks the simulation
// directly, so an installed real part never hears it.

#include "os/desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "os/accessibility.h"
#include "os/permissions.h"
#include "os/sim/desktop.h"
#include "os/sim/text_field.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "os/workspace.h"

namespace tq::os {
namespace {

std::atomic<int> g_real_frontmost_calls{0};

// A workspace part of a desktop of its own: another application is frontmost there.
std::optional<RunningApplication> real_frontmost() {
  ++g_real_frontmost_calls;
  return RunningApplication{7777, "org.example.real", "Real", ActivationPolicy::Regular};
}

std::atomic<int> g_real_trust_calls{0};

// A permissions part of a desktop of its own, which grants no trust.
bool real_untrusted() {
  ++g_real_trust_calls;
  return false;
}

class DesktopSeam : public ::testing::Test {
 protected:
  // The simulation again, for whatever runs after in this process.
  ~DesktopSeam() override { install_desktop(sim::simulated_desktop()); }
  sim::FreshWorld world_;
};

TEST_F(DesktopSeam, UntilOneIsInstalledEveryPartIsTheSimulations) {
  install_desktop(sim::simulated_desktop());
  EXPECT_EQ(desktop().name, "simulated");
  EXPECT_EQ(desktop().answered_by.pasteboard, "simulated");
  EXPECT_EQ(desktop().answered_by.microphone, "simulated");
  // The parts added last are named (and answered) as the others.
  for (const std::string* last :
       {&desktop().answered_by.sound_output, &desktop().answered_by.settings_panes,
        &desktop().answered_by.url_scheme, &desktop().answered_by.activation}) {
    EXPECT_EQ(*last, "simulated");
  }
  EXPECT_NE(desktop().activation.set_activation_policy, nullptr);
  EXPECT_NE(desktop().url_scheme.hand_to_running_instance, nullptr);
  const auto editor = sim::launch_text_app(4242, "org.example.editor", "Editor");
  EXPECT_EQ(desktop().workspace.frontmost_application()->pid, 4242);
}

TEST_F(DesktopSeam, ACallGoesToTheInstalledPartAndASimulatedPartNeverReachesIt) {
  const auto editor = sim::launch_text_app(4242, "org.example.editor", "Editor");
  Desktop mixed = sim::simulated_desktop();
  mixed.name = "mixed";
  mixed.workspace.frontmost_application = &real_frontmost;
  mixed.answered_by.workspace = "test";
  install_desktop(mixed);
  g_real_frontmost_calls = 0;

  auto front = desktop().workspace.frontmost_application();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, 7777);
  EXPECT_EQ(g_real_frontmost_calls, 1);
  // The other calls of the part are still the simulation's.
  EXPECT_EQ(desktop().workspace.running_application(4242)->localized_name, "Editor");

  // The simulated Accessibility finds the focus through the simulated workspace: its own
  // frontmost editor, without asking the installed part.
  auto focused = desktop().accessibility.copy_attribute_value(
      desktop().accessibility.create_system_wide(), "AXFocusedApplication");
  ASSERT_TRUE(focused.ok());
  auto* element = focused.value().get<AxElement>();
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(desktop().accessibility.get_pid(*element).value(), 4242);
  EXPECT_EQ(g_real_frontmost_calls, 1);
}

// The permissions are a part like the others: the program's checks go to the installed one, while
// the simulated Accessibility keeps to its own world's trust.
TEST_F(DesktopSeam, TheProgramAsksTheInstalledPermissionsAndTheSimulationItsOwnWorld) {
  install_desktop(sim::simulated_desktop());
  EXPECT_EQ(desktop().answered_by.permissions, "simulated");
  sim::world().set_accessibility_trusted(false);
  EXPECT_FALSE(desktop().permissions.accessibility_trusted());
  sim::world().set_accessibility_trusted(true);
  EXPECT_TRUE(desktop().permissions.accessibility_trusted());
  // Trust alone opens the simulated applications.
  EXPECT_TRUE(desktop().permissions.applications_readable());
  EXPECT_TRUE(desktop().permissions.make_applications_readable());

  const auto editor = sim::launch_text_app(4242, "org.example.editor", "Editor");
  Desktop mixed = sim::simulated_desktop();
  mixed.permissions.accessibility_trusted = &real_untrusted;
  mixed.answered_by.permissions = "test";
  install_desktop(mixed);
  g_real_trust_calls = 0;
  EXPECT_FALSE(desktop().permissions.accessibility_trusted());
  EXPECT_EQ(g_real_trust_calls, 1);
  EXPECT_TRUE(desktop().permissions.input_monitoring_granted());

  auto focused = desktop().accessibility.copy_attribute_value(
      desktop().accessibility.create_system_wide(), "AXFocusedApplication");
  ASSERT_TRUE(focused.ok());
  EXPECT_EQ(g_real_trust_calls, 1);
}

}  // namespace
}  // namespace tq::os

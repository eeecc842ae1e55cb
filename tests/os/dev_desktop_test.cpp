/*
 * Checks the development desktop in two ways: the simulated editor as a running application of its
 * own, and a start that shows no window. The second test moves the runtime directory into a
 * temporary home, holds the started desktop in an inner scope and looks for the control socket
 * inside that scope and after it. The microphone and the pasteboard it touches outlive the run, so
 * it resets both at the end.
 */
#include "os/linux/dev_desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "os/audio_input.h"
#include "os/desktop.h"
#include "os/os_test_app.h"
#include "os/sim/pasteboard.h"
#include "os/workspace.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace tq::os::linux_desktop {
namespace {

using test_support::os_app;

TEST(DevDesktop, TheSimulatedEditorIsOneRunningApplicationBesideTheProgram) {
  const auto& editor = dev_text_app();
  EXPECT_NE(editor.pid, os::desktop().workspace.own_pid());
  auto running = os::desktop().workspace.running_application(editor.pid);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->bundle_identifier, kDevEditorBundleId);
  EXPECT_EQ(running->localized_name, kDevEditorName);
  EXPECT_EQ(editor.app->focused(), editor.field);
  // Compares addresses, not contents: a second call must return the very same editor, not an equal
  // one.
  EXPECT_EQ(&dev_text_app(), &editor);
}

TEST(DevDesktop, AnOffscreenRunHasTheControlChannelAndNoWindow) {
  os_app();
  test::TempHome home;
  test::EnvGuard env;
  env.set("XDG_RUNTIME_DIR", home.runtime().string());
  test::ManualExecutor executor;
  const auto socket = home.runtime() / "talvo-quorl" / "control.sock";
  {
    auto run = start_dev_desktop(executor);
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
    EXPECT_TRUE(QApplication::topLevelWidgets().empty());
    // Some microphone is there to dictate with: the machine's or the fixture.
    auto found = os::desktop().microphone.input()->default_input_device();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_NE(found.value(), nullptr);
    // It stays up all day: what each application read from the pasteboard is not kept.
    sim::pasteboard().copy_text("a very long dictation");
    EXPECT_EQ(sim::pasteboard().read_text("application 7"), "a very long dictation");
    EXPECT_TRUE(sim::pasteboard().reads().empty());
  }
  // Leaving the scope destroyed the run, and its socket file must be gone with it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
  os::desktop().microphone.set_input(nullptr);
  sim::pasteboard().keep_reads(true);
}

}  // namespace
}  // namespace tq::os::linux_desktop

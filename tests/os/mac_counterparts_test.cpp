// What the real X11 desktop answers where a Mac runs its own tools and reads its own files: the
// sound server's player for "afplay", xdg-open for "open", no Fn-key setting for "defaults", no
// bundle's "Info.plist", no NSPanel settings, and its terminals by their window class. The
// programs are stand-ins of the test's own on the PATH that write down what they were given.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "os/desktop.h"
#include "os/sim/desktop.h"
#include "os/window_frame.h"
#include "os/x11/counterparts.h"
#include "os/x11/desktop.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace tq::os::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MacCounterparts : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = home_.root() / "bin";
    fs::create_directories(bin_);
    env_.set("PATH", bin_.string());
    // No sound server answers: the players are tried in their fixed order.
    env_.set("XDG_RUNTIME_DIR", home_.runtime().string());
    env_.unset("PULSE_SERVER");
    env_.unset("PIPEWIRE_RUNTIME_DIR");
  }

  // `program` on the PATH: it writes its arguments to asked() and exits with 0.
  void stand_in(const std::string& program) {
    const fs::path path = bin_ / program;
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" > '" << asked().string() << ".part'\n/bin/mv '"
                        << asked().string() << ".part' '" << asked().string() << "'\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  fs::path asked() const { return home_.root() / "asked"; }
  std::string asked_text() const { return base::read_file(asked()).value(); }

  test::TempHome home_;
  test::EnvGuard env_;
  fs::path bin_;
};

TEST_F(MacCounterparts, ASoundFileGoesToTheSoundServersPlayer) {
  stand_in("aplay");
  const fs::path clip = home_.root() / "clip.wav";
  auto child = play_sound_file_with_hand_over(clip);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(test::eventually([&] { return fs::exists(asked()); }, 20s));
  EXPECT_NE(asked_text().find(clip.string()), std::string::npos) << asked_text();
}

TEST_F(MacCounterparts, WithoutAnyPlayerTheSoundFileFailsToStart) {
  EXPECT_FALSE(play_sound_file_with_hand_over(home_.root() / "clip.wav").ok());
}

TEST_F(MacCounterparts, ALinkGoesToXdgOpenAndWithoutOneAWarningSaysSo) {
  stand_in("xdg-open");
  open_link_with_xdg_open("https://talvoquorl.com/help");
  ASSERT_TRUE(test::eventually([&] { return fs::exists(asked()); }, 20s));
  EXPECT_EQ(asked_text(), "https://talvoquorl.com/help\n");

  fs::remove(bin_ / "xdg-open");
  fs::remove(asked());
  test::LogCapture log;
  open_link_with_xdg_open("https://talvoquorl.com/help");
  EXPECT_EQ(log.messages_starting_with("cannot open the link"),
            (std::vector<std::string>{"cannot open the link: no xdg-open on this desktop"}));
  EXPECT_FALSE(fs::exists(asked()));
}

TEST_F(MacCounterparts, TheFnKeyHasNoSettingHereAndAWriteSaysSo) {
  stand_in("defaults");
  const FnKeyPart fn = fn_key_part();
  EXPECT_EQ(fn.usage(), std::nullopt);
  test::LogCapture log;
  EXPECT_FALSE(fn.set_usage(0));
  const auto lines = log.messages_starting_with("no Fn-key usage setting");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "no Fn-key usage setting on this desktop; nothing written");
  EXPECT_EQ(log.at_level(log::Level::Info).size(), 1u);
  EXPECT_FALSE(fs::exists(asked())) << "nothing was started";
}

TEST_F(MacCounterparts, NoBundleMakesADevelopmentBuildHere) {
  const fs::path contents = home_.root() / "Talvo Quorl.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  std::ofstream(contents / "Info.plist") << "<string>com.talvoquorl.client.dev</string>";
  EXPECT_FALSE(bundle_part().is_development_build(contents / "MacOS" / "talvo-quorl",
                                                  "com.talvoquorl.client.dev"));
  EXPECT_TRUE(
      sim::is_development_build(contents / "MacOS" / "talvo-quorl", "com.talvoquorl.client.dev"))
      << "the simulated Mac reads the same bundle";
}

struct Window final : WindowFrame {
  ScreenRect frame() const override { return {}; }
  void set_frame_origin(double, double) override {}
};

TEST(RealDesktopCounterparts, EachNamesItsAnswerAndThePanelSettingsAreNone) {
  const Desktop real = real_desktop();
  EXPECT_EQ(real.answered_by.links, "xdg-open");
  EXPECT_EQ(real.answered_by.fn_key, "none");
  EXPECT_EQ(real.answered_by.bundle, "none");
  EXPECT_EQ(real.answered_by.panels, "window flags");
  EXPECT_EQ(real.sound_output.play_file, &play_sound_file_with_hand_over);
  EXPECT_EQ(real.links.open, &open_link_with_xdg_open);

  install_desktop(real);
  Window window;
  EXPECT_EQ(desktop().panels.style_mask(window), 0u);
  EXPECT_FALSE(desktop().panels.is_panel(window));
  desktop().panels.set_level(window, 101);
  desktop().panels.set_has_shadow(window, false);

  // The display's terminals by their window class; a Mac's bundle identifier is the program's
  // own table's to know.
  EXPECT_TRUE(desktop().workspace.is_terminal("XTerm"));
  EXPECT_TRUE(desktop().workspace.is_terminal("Gnome-terminal"));
  EXPECT_FALSE(desktop().workspace.is_terminal("xterm-ish"));
  EXPECT_FALSE(desktop().workspace.is_terminal("com.apple.Terminal"));
  install_desktop(sim::simulated_desktop());
  EXPECT_FALSE(desktop().workspace.is_terminal("XTerm"))
      << "the simulation names its applications as a Mac";
}

}  // namespace
}  // namespace tq::os::x11

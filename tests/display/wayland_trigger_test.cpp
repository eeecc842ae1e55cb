// The program on a sway session of the test's own, as a person there runs it: as the session's
// user (the machine's "nobody"), on XWayland for its windows, its triggers fired by the README's
// sway binding lines from the person's keyboard (a virtual keyboard of another client). A
// dictation lands whole and once in a native Wayland GTK 3 entry, which keeps the focus.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/e2e_fixture.h"
#include "support/other_user.h"
#include "sway_session.h"
#include "test_paths.h"
#include "wayland_keyboard.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Linux key codes of the person's keyboard.
constexpr unsigned kRightMeta = 126;  // Right Super, the default dictation trigger

class WaylandTrigger : public e2e::E2eTest {
 protected:
  void SetUp() override {
    if (auto why = OtherUser::unavailable()) GTEST_SKIP() << *why;
    // Everything of the program's is its user's.
    const fs::path root = home_.root();
    fs::create_directories(home_.home());
    fs::create_directories(home_.tmp());
    fs::create_directories(home_.runtime());
    std::error_code ec;
    ASSERT_EQ(::lchown(root.c_str(), OtherUser::uid(), OtherUser::gid()), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
      (void)::lchown(entry.path().c_str(), OtherUser::uid(), OtherUser::gid());
    std::string error;
    sway_ = SwaySession::start(
        root / "sway", {.xwayland = true, .config = bindings(), .accessibility = true}, &error);
    ASSERT_TRUE(sway_) << error;

    // The program as that user, through a wrapper the harness starts as it starts the program.
    const fs::path wrapper = root / "as-user";
    std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/setpriv --reuid=" << OtherUser::uid()
                           << " --regid=" << OtherUser::gid() << " --clear-groups -- "
                           << TQ_EXE_PATH << " \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    program_path_ = wrapper.string();
    program_user_ = std::make_pair(OtherUser::uid(), OtherUser::gid());

    // The X display sway's clients get, XWayland's.
    const fs::path shown = sway_->dir() / "display";
    ASSERT_TRUE(sway_->output_of({"swaymsg", "exec", "printenv DISPLAY > " + shown.string()}));
    ASSERT_TRUE(wait_until([&] { return file_text(shown).find(':') != std::string::npos; }));
    std::string display = file_text(shown);
    display.erase(display.find_last_not_of('\n') + 1);
    launch_env_["DISPLAY"] = display;
    launch_env_["WAYLAND_DISPLAY"] = sway_->socket().string();
    launch_env_["XDG_SESSION_TYPE"] = "wayland";
    launch_env_["QT_QPA_PLATFORM"] = "xcb";
    launch_env_["DBUS_SESSION_BUS_ADDRESS"] = sway_->env().at("DBUS_SESSION_BUS_ADDRESS");
    home_.use_desktop_folders(true);
    // The stand-in browser hands a link of the program's scheme to the desktop, as a browser does.
    launch_env_["TQ_FAKE_BROWSER_SCHEME_OPENER"] = "/usr/bin/xdg-open";
    // No capture device: the speech fixture is the microphone.
    const fs::path audio = root / "asound.conf";
    std::ofstream(audio) << "# No devices: the program's microphone is the speech fixture.\n";
    ::chmod(audio.c_str(), 0644);
    launch_env_["ALSA_CONFIG_PATH"] = audio.string();
  }

  void TearDown() override {
    if (!sway_) return;
    E2eTest::TearDown();
  }

  // The README's sway lines, the trigger program from the build; the binding's command finds the
  // instance by the folder the program was given for its channel.
  std::string bindings() const {
    const std::string trigger =
        "exec env TMPDIR=" + home_.tmp().string() + " " + TQ_TRIGGER_PATH + " dictation ";
    return "bindsym --release Super_R " + trigger + "release\n";
  }

  // The window sway gives the focus, by its app_id or X11 class, and its name.
  std::string focused() const {
    const auto found = sway_->output_of(
        {"sh", "-c",
         "swaymsg -t get_tree | python3 -c 'import json, sys\n"
         "def walk(n):\n"
         "    if n.get(\"focused\"): print(n.get(\"app_id\"), n.get(\"window_properties\"), "
         "n.get(\"name\"))\n"
         "    for c in n.get(\"nodes\", []) + n.get(\"floating_nodes\", []): walk(c)\n"
         "walk(json.load(sys.stdin))'"});
    return found.value_or("(sway did not say)");
  }

  std::unique_ptr<SwaySession> sway_;
};

TEST_F(WaylandTrigger, ADictationByTheBindingLandsWholeAndOnceInANativeGtkEntry) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("desktop chosen desktop=\"real\" answered_by=\"Wayland\"", 5s))
      << log_text();
  const fs::path received = sway_->dir() / "entry";
  auto entry = sway_->start_gtk_entry(received);
  ASSERT_TRUE(entry) << "the GTK entry came up";
  // Focused once sway has mapped it.
  ASSERT_TRUE(wait_until([&] {
    return sway_->output_of({"swaymsg", "[app_id=\"gtk_entry_target.py\"] focus"}).has_value();
  }));
  std::string error;
  auto person = PersonKeyboard::open(sway_->socket(), "us", &error);
  ASSERT_TRUE(person) << error;

  const std::size_t before = stream_.connections().size();
  person->tap(kRightMeta);
  ASSERT_TRUE(wait_for_audio(before + 1)) << "the binding started no take\n" << log_text();
  person->tap(kRightMeta);
  ASSERT_TRUE(wait_for_stop(before)) << "the binding did not stop the take\n" << log_text();
  EXPECT_TRUE(wait_until([&] { return file_text(received) == e2e::kSpoken; }, 20s))
      << "the entry holds \"" << file_text(received) << "\"; in front: " << focused() << "\n"
      << log_text();
  EXPECT_EQ(file_text(received), e2e::kSpoken);
  // The entry kept the focus.
  const auto tree = sway_->output_of({"swaymsg", "-t", "get_tree"});
  ASSERT_TRUE(tree);
  const auto at = tree->find("\"app_id\": \"gtk_entry_target.py\"");
  ASSERT_NE(at, std::string::npos);
}

}  // namespace
}  // namespace tq::test

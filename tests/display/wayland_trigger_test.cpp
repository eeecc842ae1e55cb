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

#include <nlohmann/json.hpp>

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

  // The README's sway lines for hold-to-talk (in toggle mode the press line changes nothing),
  // the trigger program from the build; the binding's command finds the instance by the folder
  // the program was given for its channel.
  std::string bindings() const {
    const std::string trigger =
        "exec env TMPDIR=" + home_.tmp().string() + " " + TQ_TRIGGER_PATH + " dictation ";
    return "bindsym --no-repeat Super_R " + trigger + "press\n" + "bindsym --release Super_R " +
           trigger + "release\n";
  }

  // Hold-to-talk, as the person set it in Settings before (the sign-in lives in memory for the
  // run here, so the program is not started again).
  void hold_to_talk() {
    const fs::path path = home_.data_dir() / "config.json";
    fs::create_directories(path.parent_path());
    std::ofstream(path) << nlohmann::json({{"hold_to_talk", true}}).dump();
    for (fs::path p = path; p != home_.root() && p.has_parent_path(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), OtherUser::uid(), OtherUser::gid()), 0);
  }

  // A GTK 3 entry on Wayland, focused, and the person's keyboard.
  void open_entry() {
    received_ = sway_->dir() / "entry";
    entry_ = sway_->start_gtk_entry(received_);
    ASSERT_TRUE(entry_) << "the GTK entry came up";
    // Focused once sway has mapped it.
    ASSERT_TRUE(wait_until([&] {
      return sway_->output_of({"swaymsg", "[app_id=\"gtk_entry_target.py\"] focus"}).has_value();
    }));
    std::string error;
    person_ = PersonKeyboard::open(sway_->socket(), "us", &error);
    ASSERT_TRUE(person_) << error;
  }

  // One take in toggle mode: a tap of the trigger starts it, another stops it once the peer
  // has heard enough. The take's index among the peer's connections.
  std::size_t take_by_the_binding() {
    const std::size_t before = stream_.connections().size();
    person_->tap(kRightMeta);
    EXPECT_TRUE(wait_for_audio(before + 1)) << "the binding started no take\n" << log_text();
    person_->tap(kRightMeta);
    EXPECT_TRUE(wait_for_stop(before)) << "the binding did not stop the take\n" << log_text();
    return before;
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
  fs::path received_;
  std::unique_ptr<ChildProcess> entry_;
  std::unique_ptr<PersonKeyboard> person_;
};

TEST_F(WaylandTrigger, DictationsByTheBindingLandWholeAndOnceInANativeGtkEntry) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("desktop chosen desktop=\"real\" answered_by=\"Wayland\"", 5s))
      << log_text();
  ASSERT_NO_FATAL_FAILURE(open_entry());
  ASSERT_TRUE(sway_->output_of({"sh", "-c", "printf mine | wl-copy > /dev/null 2>&1"}));

  const std::size_t first = take_by_the_binding();
  ASSERT_TRUE(wait_until([&] { return file_text(received_) == e2e::kSpoken; }, 20s))
      << "the entry holds \"" << file_text(received_) << "\"; in front: " << focused() << "\n"
      << log_text();
  // The field as the next take finds it, before and after the caret, goes to the server.
  const std::size_t second = take_by_the_binding();
  const std::string both = std::string(e2e::kSpoken) + e2e::kSpoken;
  EXPECT_TRUE(wait_until([&] { return file_text(received_) == both; }, 20s))
      << "the entry holds \"" << file_text(received_) << "\"\n"
      << log_text();
  EXPECT_EQ(stream_.connections().size(), second + 1) << "one take a tap";
  EXPECT_EQ(start_message(second)["context"]["text_insertion_point"]["cursor_state"].value(
                "full_field_content", "<none>"),
            e2e::kSpoken)
      << start_message(second).dump();
  EXPECT_NE(start_message(first)["context"].dump().find("gtk_entry_target"), std::string::npos)
      << start_message(first).dump();
  // The entry kept the focus, and the person's clipboard is theirs again.
  EXPECT_NE(focused().find("gtk_entry_target.py"), std::string::npos) << focused();
  EXPECT_TRUE(wait_until(
      [&] {
        return sway_->output_of({"wl-paste", "--no-newline"}) == std::optional<std::string>("mine");
      },
      10s))
      << "the clipboard holds \""
      << sway_->output_of({"wl-paste", "--no-newline"}).value_or("(nothing)") << "\"\n"
      << log_text();
}

// On sway the compositor's bindings give the triggers: no key tap and no global hot key is there
// by design, which the start says once at INFO, never as a failure. The whole start, through
// the onboarding, and a take by the binding log no WARN and no ERROR.
TEST_F(WaylandTrigger, TheStartLogsTheCompositorsNormalStateAtInfoAndNoFailure) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("desktop chosen desktop=\"real\" answered_by=\"Wayland\"", 5s))
      << log_text();
  ASSERT_NO_FATAL_FAILURE(open_entry());
  (void)take_by_the_binding();
  ASSERT_TRUE(wait_until([&] { return file_text(received_) == e2e::kSpoken; }, 20s)) << log_text();
  EXPECT_EQ(log_count("INFO talvo_quorl_client::platform: no event tap: the desktop's bindings "
                      "give the triggers"),
            1u)
      << log_text();
  EXPECT_EQ(log_count("no global hot keys: the desktop's bindings give the triggers"), 1u)
      << log_text();
  EXPECT_EQ(log_count(" WARN "), 0u) << log_text();
  EXPECT_EQ(log_count("ERROR "), 0u) << log_text();
}

// Terminals that are not on the accessibility bus: foot (native Wayland, whose process the
// compositor does not name) and an xterm on XWayland. A take by the binding lands whole and once
// in each, through its own paste chord, and the terminal keeps the focus.
TEST_F(WaylandTrigger, DictationsByTheBindingLandWholeAndOnceInTerminals) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  std::string error;
  person_ = PersonKeyboard::open(sway_->socket(), "us", &error);
  ASSERT_TRUE(person_) << error;
  struct Terminal {
    const char* name;
    std::string command;
    std::string app_id;
  };
  const Terminal terminals[] = {
      {"foot on Wayland", "foot", "foot"},
      {"xterm on XWayland", "xterm", "XTerm"},
  };
  for (const Terminal& t : terminals) {
    SCOPED_TRACE(t.name);
    received_ = sway_->dir() / t.app_id;
    const std::string keep = "stty -icanon -echo; touch " + received_.string() +
                             ".ready; exec cat > " + received_.string();
    ASSERT_TRUE(sway_->output_of({"swaymsg", "exec", t.command + " -e sh -c '" + keep + "'"}));
    ASSERT_TRUE(wait_until([&] { return fs::exists(received_.string() + ".ready"); }, 30s))
        << t.name << " came up";
    ASSERT_TRUE(wait_until([&] { return focused().find(t.app_id) != std::string::npos; }, 20s))
        << "in front: " << focused();
    take_by_the_binding();
    EXPECT_TRUE(wait_until([&] { return file_text(received_) == e2e::kSpoken; }, 20s))
        << "the terminal read \"" << file_text(received_) << "\"; in front: " << focused() << "\n"
        << log_text();
    EXPECT_NE(focused().find(t.app_id), std::string::npos) << focused();
  }
}

// The person's layout German, then Russian (no Latin V in its first group): each take by the
// binding lands; and the image the person had copied comes back byte for byte.
TEST_F(WaylandTrigger, DictationsByTheBindingLandWhateverTheLayoutAndTheImageComesBack) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_NO_FATAL_FAILURE(open_entry());
  std::string image = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 70000; ++i) image.push_back(static_cast<char>((i * 131) & 0xff));
  const fs::path copied = sway_->dir() / "copied.png";
  std::ofstream(copied, std::ios::binary) << image;
  ::chmod(copied.c_str(), 0644);
  ASSERT_TRUE(sway_->output_of(
      {"sh", "-c", "wl-copy --type image/png < " + copied.string() + " > /dev/null 2>&1"}));
  std::string landed;
  for (const char* layout : {"de", "ru"}) {
    SCOPED_TRACE(layout);
    std::string error;
    person_ = PersonKeyboard::open(sway_->socket(), layout, &error);
    ASSERT_TRUE(person_) << error;
    take_by_the_binding();
    landed += e2e::kSpoken;
    EXPECT_TRUE(wait_until([&] { return file_text(received_) == landed; }, 20s))
        << "the entry holds \"" << file_text(received_) << "\"\n"
        << log_text();
  }
  EXPECT_TRUE(wait_until(
      [&] {
        return sway_->output_of({"wl-paste", "--no-newline", "--type", "image/png"}) ==
               std::optional<std::string>(image);
      },
      10s))
      << "the clipboard holds "
      << sway_->output_of({"wl-paste", "--list-types"}).value_or("(nothing)") << "\n"
      << log_text();
}

TEST_F(WaylandTrigger, AHoldByTheBindingsIsOneTakeAndItsReleaseEndsIt) {
  ASSERT_NO_FATAL_FAILURE(hold_to_talk());
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_NO_FATAL_FAILURE(open_entry());

  const std::size_t before = stream_.connections().size();
  // Held past sway's repeat delay: the press line has --no-repeat, so the hold is one take.
  person_->press(kRightMeta);
  ASSERT_TRUE(wait_for_audio(before + 1)) << "the press started no take\n" << log_text();
  person_->release(kRightMeta);
  ASSERT_TRUE(wait_for_stop(before)) << "the release did not stop the take\n" << log_text();
  EXPECT_TRUE(wait_until([&] { return file_text(received_) == e2e::kSpoken; }, 20s))
      << "the entry holds \"" << file_text(received_) << "\"\n"
      << log_text();
  EXPECT_EQ(stream_.connections().size(), before + 1) << "one take for one hold";
}

// sway fires no release line when another key was pressed during the hold: the take goes on
// until the trigger's next press ends it, and it is still one take.
TEST_F(WaylandTrigger, AHoldWithAnotherKeyEndsAtTheTriggersNextPress) {
  ASSERT_NO_FATAL_FAILURE(hold_to_talk());
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_NO_FATAL_FAILURE(open_entry());
  constexpr unsigned kA = 30;

  const std::size_t before = stream_.connections().size();
  person_->press(kRightMeta);
  ASSERT_TRUE(wait_for_audio(before + 1)) << "the press started no take\n" << log_text();
  person_->tap(kA);
  person_->release(kRightMeta);
  person_->press(kRightMeta);
  ASSERT_TRUE(wait_for_stop(before)) << "the next press did not end the take\n" << log_text();
  person_->release(kRightMeta);
  // Super+A typed nothing into the entry.
  const std::string landed = e2e::kSpoken;
  EXPECT_TRUE(wait_until([&] { return file_text(received_) == landed; }, 20s))
      << "the entry holds \"" << file_text(received_) << "\"\n"
      << log_text();
  EXPECT_EQ(stream_.connections().size(), before + 1) << "one take for the hold";
}

}  // namespace
}  // namespace tq::test

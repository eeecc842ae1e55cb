// The program on a sway session of the test's own, as a person there runs it: as the session's
// user (the machine's "nobody"), on XWayland for its windows, its triggers fired by the README's
// sway binding lines from the person's keyboard (a virtual keyboard of another client). A
// dictation lands whole and once in a native Wayland GTK 3 entry, which keeps the focus. The
// capture blacklist holds for an application started after the program, a window is never taken
// for the process of a closed one, and a correction in foot replaces the dictation by keys.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"
#include "support/other_user.h"
#include "sway_session.h"
#include "test_paths.h"
#include "transcripts.h"
#include "wayland_keyboard.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Linux key codes of the person's keyboard.
constexpr unsigned kRightMeta = 126;  // Right Super, the default dictation trigger
constexpr unsigned kRightAlt = 100;
constexpr unsigned kLeftShift = 42;
constexpr unsigned kBackSpace = 14;

constexpr const char* kLearningPath = "/v1/dictation/edits";

// What a terminal's program read, with each erase (DEL, or BackSpace's ^H) taking back the
// character before it, as a line editor would.
std::string erased(const std::string& raw) {
  std::string out;
  for (char c : raw) {
    if (c != '\x7f' && c != '\b') {
      out.push_back(c);
      continue;
    }
    // One character: its UTF-8 continuation bytes with it.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty()) out.pop_back();
  }
  return out;
}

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
  // The correction by the README's toggle-mode chord line.
  std::string bindings() const {
    const auto trigger = [&](const char* what) {
      return "exec env TMPDIR=" + home_.tmp().string() + " " + TQ_TRIGGER_PATH + " " + what + " ";
    };
    return "bindsym --no-repeat Super_R " + trigger("dictation") + "press\n" +
           "bindsym --release Super_R " + trigger("dictation") + "release\n" +
           "bindsym --release Mod4+Alt_R " + trigger("correction") + "release\n";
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

  // A GTK 3 entry on Wayland, focused, and the person's keyboard. `program` names the entry's
  // application (its app_id); `on_bus` false keeps it off the accessibility bus; `file` is where
  // it keeps its text.
  void open_entry(const std::string& program = {}, bool on_bus = true,
                  const std::string& file = "entry") {
    received_ = sway_->dir() / file;
    entry_ = sway_->start_gtk_entry(received_, program, on_bus);
    ASSERT_TRUE(entry_) << "the GTK entry came up";
    // Focused once sway has mapped it.
    const std::string app_id = program.empty() ? "gtk_entry_target.py" : program;
    ASSERT_TRUE(wait_until([&] {
      return sway_->output_of({"swaymsg", "[app_id=\"" + app_id + "\"] focus"}).has_value();
    }));
    std::string error;
    person_ = PersonKeyboard::open(sway_->socket(), "us", &error);
    ASSERT_TRUE(person_) << error;
  }

  // The person types `text` (lower-case letters, capitals and the full stop of a US layout).
  void type(const std::string& text) {
    static const std::string kRow1 = "qwertyuiop", kRow2 = "asdfghjkl", kRow3 = "zxcvbnm";
    for (char c : text) {
      const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      unsigned code = 0;
      if (c == '.') {
        code = 52;
      } else if (auto at = kRow1.find(lower); at != std::string::npos) {
        code = 16 + static_cast<unsigned>(at);
      } else if (auto at2 = kRow2.find(lower); at2 != std::string::npos) {
        code = 30 + static_cast<unsigned>(at2);
      } else if (auto at3 = kRow3.find(lower); at3 != std::string::npos) {
        code = 44 + static_cast<unsigned>(at3);
      }
      ASSERT_NE(code, 0u) << "no key for '" << c << "'";
      const bool shifted = std::isupper(static_cast<unsigned char>(c));
      if (shifted) person_->press(kLeftShift);
      person_->tap(code);
      if (shifted) person_->release(kLeftShift);
    }
  }

  // A correction by the chord's line: Right Super, then Right Alt, let go of in the other order.
  void correction_chord() {
    person_->press(kRightMeta);
    person_->press(kRightAlt);
    person_->release(kRightAlt);
    person_->release(kRightMeta);
  }

  // One correction take in toggle mode, by the chord; its index among the peer's connections.
  std::size_t correct_by_the_binding() {
    const std::size_t before = stream_.connections().size();
    correction_chord();
    EXPECT_TRUE(wait_for_audio(before + 1)) << "the chord started no take\n" << log_text();
    correction_chord();
    EXPECT_TRUE(wait_for_stop(before)) << "the chord did not stop the take\n" << log_text();
    return before;
  }

  std::vector<peers::HttpRequest> learning_requests() const {
    std::vector<peers::HttpRequest> out;
    for (auto& r : stream_.http_requests()) {
      if (r.method == "POST" && r.path == kLearningPath) out.push_back(r);
    }
    return out;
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

// The capture blacklist names an application the person starts after the program: its take's
// context is blocked, and after the dictation and the person's hand edit the program reads
// nothing of its field and sends nothing to the learning endpoint.
TEST_F(WaylandTrigger, ABlacklistedApplicationStartedLaterHasItsEditNeitherReadNorSent) {
  api_.route("/api/v1/capture_blacklist", [](const peers::ApiRequest&) {
    return peers::ApiAnswer::json(200, R"({"version":3,"apps":["waytarget"],"url_prefixes":[]})");
  });
  stream_.set_learned_terms({"Freitag"});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("capture blacklist: replaced by server version 3")) << log_text();
  ASSERT_NO_FATAL_FAILURE(open_entry("waytarget"));

  const std::size_t take = take_by_the_binding();
  ASSERT_TRUE(wait_until([&] { return file_text(received_) == e2e::kSpoken; }, 20s))
      << "the entry holds \"" << file_text(received_) << "\"\n"
      << log_text();
  const auto context = start_message(take)["context"];
  EXPECT_EQ(context["active_application"].value("app_identifier", ""), "waytarget")
      << context.dump();
  EXPECT_TRUE(context["context_metadata"].value("is_text_capture_blocked_by_blacklist", false))
      << context.dump();

  // The person mends the last word by hand within the tracker's fifteen seconds.
  for (int i = 0; i < 7; ++i) person_->tap(kBackSpace);
  ASSERT_NO_FATAL_FAILURE(type("Freitag."));
  const std::string mended = "Please send the quarterly report to the design team by Freitag.";
  ASSERT_TRUE(wait_until([&] { return file_text(received_) == mended; }))
      << "the entry holds \"" << file_text(received_) << "\"";
  EXPECT_TRUE(wait_for_log("edit-track: the take's context is blocked → not tracking"))
      << log_text();
  // Past the tracker's window, nothing went out.
  EXPECT_FALSE(wait_until([&] { return !learning_requests().empty(); }, 18s))
      << learning_requests().front().body;
  EXPECT_EQ(log_count("edit-track: start"), 0u) << log_text();
  EXPECT_EQ(log_count("edit tracking: bundle_id="), 0u) << log_text();
}

// A window with the app_id and the title of a closed one, its application now off the
// accessibility bus, is not taken for the closed one's process: a take into it pastes there.
TEST_F(WaylandTrigger, AWindowLikeAClosedOneIsNotTakenForTheClosedOnesProcess) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_NO_FATAL_FAILURE(open_entry());
  take_by_the_binding();
  ASSERT_TRUE(wait_until([&] { return file_text(received_) == e2e::kSpoken; }, 20s))
      << "the entry holds \"" << file_text(received_) << "\"\n"
      << log_text();
  const int closed = entry_->pid();
  entry_->send_signal(SIGTERM);
  ASSERT_TRUE(entry_->wait_exit(10s).has_value());
  ASSERT_TRUE(wait_until([&] {
    return focused().find("gtk_entry_target.py") == std::string::npos;
  })) << focused();

  ASSERT_NO_FATAL_FAILURE(open_entry({}, false, "again"));
  take_by_the_binding();
  EXPECT_TRUE(wait_until([&] { return file_text(received_) == e2e::kSpoken; }, 20s))
      << "the entry holds \"" << file_text(received_) << "\"\n"
      << log_text();
  EXPECT_EQ(log_count("frontmost app pid=" + std::to_string(closed)), 0u) << log_text();
  EXPECT_EQ(log_count("has no focused window → not editable"), 0u) << log_text();
  EXPECT_EQ(log_count("result: copying text to clipboard"), 0u) << log_text();
}

// A correction in foot, which is on no accessibility bus and whose process the compositor does
// not name: as in xterm, BackSpace takes the dictation back and the corrected text is pasted, the
// window being the one the dictation went into.
TEST_F(WaylandTrigger, ACorrectionInFootReplacesTheDictationByKeys) {
  const std::string spoken = e2e::kSpoken;
  const std::string corrected = "Please send the annual report to the design team by Monday.";
  devserver::answer_with(stream_, {.texts = {spoken, corrected}});
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  std::string error;
  person_ = PersonKeyboard::open(sway_->socket(), "us", &error);
  ASSERT_TRUE(person_) << error;
  received_ = sway_->dir() / "foot";
  const std::string keep = "stty -icanon -echo; touch " + received_.string() +
                           ".ready; exec cat > " + received_.string();
  ASSERT_TRUE(sway_->output_of({"swaymsg", "exec", "foot -e sh -c '" + keep + "'"}));
  ASSERT_TRUE(wait_until([&] { return fs::exists(received_.string() + ".ready"); }, 30s));
  ASSERT_TRUE(wait_until([&] { return focused().find("foot") != std::string::npos; }, 20s))
      << "in front: " << focused();

  take_by_the_binding();
  ASSERT_TRUE(wait_until([&] { return file_text(received_) == spoken; }, 20s))
      << "foot read \"" << file_text(received_) << "\"\n"
      << log_text();
  correct_by_the_binding();
  EXPECT_TRUE(wait_until([&] { return erased(file_text(received_)) == corrected; }, 20s))
      << "foot read \"" << file_text(received_) << "\"\n"
      << log_text();
  // One BackSpace a character of the dictation, then the correction, nothing else.
  EXPECT_EQ(file_text(received_), spoken + std::string(spoken.size(), '\x7f') + corrected);
  EXPECT_EQ(log_count("correction: route=replace_by_keyboard backspace=true"), 1u) << log_text();
  EXPECT_EQ(log_count("result: copying text to clipboard"), 0u) << log_text();
  EXPECT_NE(focused().find("foot"), std::string::npos) << focused();
}

}  // namespace
}  // namespace tq::test

// The program itself on a mutter of the test's own (mutter_session.h), as a person on GNOME meets
// it: onboarded, its trigger fired by the command a GNOME custom shortcut runs (in toggle mode,
// the release alone), the dictation lands in a native Wayland GTK 3 entry through mutter's
// remote-desktop session, and the next take's start message carries the field as it found it;
// the dictation lands in an xterm on XWayland.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/e2e_fixture.h"
#include "mutter_session.h"
#include "support/temp_home.h"

namespace tq::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class GnomeDictation : public e2e::E2eTest {
 protected:
  void SetUp() override {
    std::string error;
    session_ = MutterSession::start(home_.root() / "mutter", &error);
    if (!session_) GTEST_SKIP() << error;
    // The program keeps its own runtime folder (its sockets); the compositor's socket is named by
    // its whole path.
    for (const auto& [name, value] : session_->env()) {
      if (name != "XDG_RUNTIME_DIR" && name != "HOME" && name != "PATH") launch_env_[name] = value;
    }
    launch_env_["WAYLAND_DISPLAY"] = session_->socket().string();
    launch_env_["QT_QPA_PLATFORM"] = "xcb";
    home_.use_desktop_folders(true);
    launch_env_["TQ_FAKE_BROWSER_SCHEME_OPENER"] = "/usr/bin/xdg-open";
    const fs::path audio = home_.root() / "asound.conf";
    test::write_text(audio, "# No devices: the program's microphone is the speech fixture.\n");
    launch_env_["ALSA_CONFIG_PATH"] = audio.string();
  }

  void TearDown() override {
    if (session_) e2e::E2eTest::TearDown();
  }

  // What a GNOME custom shortcut runs: `talvo-quorl-trigger <trigger> release`.
  bool shortcut(const std::string& trigger) {
    auto env = program_env(home_.home().string(), home_.tmp().string(), home_.runtime().string());
    ChildProcess command(TQ_TRIGGER_PATH, env, {trigger, "release"});
    const auto status = command.wait_exit(20s);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

  void dictate() {
    const std::size_t before = stream_.connections().size();
    ASSERT_TRUE(shortcut("dictation"));
    ASSERT_TRUE(wait_for_audio(before + 1)) << "the take did not stream\n" << log_text();
    ASSERT_TRUE(shortcut("dictation"));
    ASSERT_TRUE(wait_for_stop(before)) << "the take was not stopped\n" << log_text();
  }

  std::unique_ptr<MutterSession> session_;
};

TEST_F(GnomeDictation, TheShortcutsCommandDictatesIntoAGtkEntryWithItsContext) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("org.gnome.Mutter.RemoteDesktop", 30s)) << log_text();
  const fs::path received = home_.root() / "entry";
  auto entry = session_->start_gtk_entry(received);
  ASSERT_TRUE(entry) << "the GTK entry came up";
  ASSERT_NO_FATAL_FAILURE(dictate());
  EXPECT_TRUE(wait_until([&] { return file_text(received) == e2e::kSpoken; }))
      << "the entry holds \"" << file_text(received) << "\"\n"
      << log_text();
  // The next take finds the field holding the first one's text.
  const std::size_t second = stream_.connections().size();
  ASSERT_NO_FATAL_FAILURE(dictate());
  const auto start = start_message(second).value("context", nlohmann::json());
  EXPECT_EQ(start["text_insertion_point"]["cursor_state"].value("full_field_content", "<none>"),
            e2e::kSpoken)
      << start.dump();
  EXPECT_TRUE(wait_until([&] {
    return file_text(received) == std::string(e2e::kSpoken) + e2e::kSpoken;
  })) << "the entry holds \""
      << file_text(received) << "\"";
}

TEST_F(GnomeDictation, TheShortcutsCommandDictatesIntoAnXWaylandXterm) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  const fs::path received = home_.root() / "xterm";
  const std::string keep =
      "stty -icanon -echo; touch " + received.string() + ".ready; exec cat > " + received.string();
  auto xterm = session_->run({"/usr/bin/xterm", "-e", "sh", "-c", keep});
  ASSERT_TRUE(wait_until([&] { return fs::exists(received.string() + ".ready"); }, 30s));
  ASSERT_TRUE(wait_until(
      [&] { return session_->x_active_class().find("XTerm") != std::string::npos; }, 20s));
  ASSERT_NO_FATAL_FAILURE(dictate());
  EXPECT_TRUE(wait_until([&] { return file_text(received) == e2e::kSpoken; }))
      << "xterm read \"" << file_text(received) << "\"\n"
      << log_text();
}

}  // namespace
}  // namespace tq::test

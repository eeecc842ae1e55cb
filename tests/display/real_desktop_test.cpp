// The real desktop's harness stood up whole: an X display of the test's own with openbox, a
// private session bus, a real application in front, and the program on Qt's xcb platform,
// signed in and onboarded through its browser sign-in. Asked for the development desktop, a
// dictation and its correction land in the development desktop's field as on the offscreen
// platform, and the real application receives nothing of them. With a Secret Service on the bus,
// the sign-in's token is kept in it.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <numeric>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/e2e_fixture.h"
#include "real_desktop.h"

namespace tq::test {
namespace {

using e2e::kRightCommand;
using e2e::kRightOption;

using RealDesktopRoad = RealDesktopTest;

TEST_F(RealDesktopRoad, ADictationAndItsCorrectionLandInTheDevelopmentDesktopBesideARealApp) {
  const std::string mine = "the person's own copied words";
  const std::string spoken = e2e::kSpoken;
  const std::string corrected = "Please send the annual report to the design team by Monday.";
  answer_takes_with({spoken, corrected});
  launch_env_["TALVO_QUORL_DEVELOPMENT_DESKTOP"] = "1";
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  // On the display: the development window is shown and the display's keys are listened to.
  EXPECT_TRUE(wait_for_log("system-wide keys from XInput2 feed the simulated keyboard"))
      << log_text();
  EXPECT_NE(
      log_text().find(
          " INFO talvo_quorl: desktop chosen desktop=\"development\" answered_by=\"simulated\""),
      std::string::npos);

  TargetApp* target = start_target();
  ASSERT_NE(target, nullptr);
  copy_as_the_person(mine);
  focus_editor();
  speak();
  expect_pasted(spoken, mine);
  speak({kRightCommand, kRightOption});
  expect_pasted(corrected, mine);

  const auto rows = history();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cleaned_text, spoken);
  EXPECT_EQ(rows[1].kind, "correction");
  EXPECT_EQ(rows[1].cleaned_text, corrected);
  EXPECT_EQ(rows[1].original_text, spoken);
  EXPECT_EQ(target->received(), "");
}

// Without the test harness's switch, a run on the real desktop makes no control socket: nothing
// but the person at the display stands in for the system there.
TEST_F(RealDesktopRoad, ARunWithoutTheTestChannelHasNoControlSocket) {
  launch_env_["TALVO_QUORL_TEST_CHANNEL"] = "0";
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(
      wait_for_log("no control channel: the real desktop opens it only for the test "
                   "harness"))
      << log_text() << program_->output();
  EXPECT_NE(log_text().find("desktop chosen desktop=\"real\" answered_by=\"X11\""),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_.runtime() / "talvo-quorl" / "control.sock"));
  EXPECT_TRUE(ask({{"cmd", "frontmost"}}).is_null());
}

// A run on the real desktop answers from the display alone: once it is up, with its trigger tap
// and hot keys on the display's keys, it has stood up no simulated world (whose making the log
// says at every level but the quietest) and made no development channel.
TEST_F(RealDesktopRoad, ARunOnTheRealDesktopHasNoSimulatedWorldAndNoDevelopmentChannel) {
  launch_env_["TALVO_QUORL_TEST_CHANNEL"] = "0";
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2 reach the key stream and the hot keys"))
      << log_text() << program_->output();
  ASSERT_TRUE(wait_for_log("event tap installed")) << log_text();
  EXPECT_NE(log_text().find("desktop chosen desktop=\"real\" answered_by=\"X11\""),
            std::string::npos);
  EXPECT_EQ(log_count("a simulated world stands up"), 0u) << log_text();
  EXPECT_FALSE(std::filesystem::exists(home_.runtime() / "talvo-quorl" / "control.sock"));
  EXPECT_TRUE(ask({{"cmd", "frontmost"}}).is_null());
}

// With the harness's switch the real desktop's channel answers from the display: the front
// application is the display's, and what only the simulated world has is refused, saying so.
TEST_F(RealDesktopRoad, TheTestChannelOnTheRealDesktopAnswersFromTheDisplay) {
  ASSERT_NO_FATAL_FAILURE(launch());
  TargetApp* target = start_target();
  ASSERT_NE(target, nullptr);
  // The display's active window: the target's, or the program's own (its onboarding), never the
  // simulated editor.
  nlohmann::json front;
  EXPECT_TRUE(wait_until([&] {
    front = ask({{"cmd", "frontmost"}});
    return front["ok"] == true && front["frontmost"].is_object();
  })) << front.dump();
  if (front["frontmost"].is_object()) {
    const auto pid = front["frontmost"]["pid"];
    EXPECT_TRUE(pid == target->pid() || pid == program_->pid()) << front.dump();
    EXPECT_EQ(front["frontmost"]["own"], pid == program_->pid()) << front.dump();
  }
  // The display grants what it grants: the harness's grant is answered and changes nothing.
  EXPECT_EQ(ask({{"cmd", "grant"}, {"permission", "accessibility"}})["ok"], true);
  EXPECT_EQ(ask({{"cmd", "grant"}, {"permission", "camera"}})["error"],
            "unknown permission \"camera\"");
  for (const nlohmann::json& command : {
           nlohmann::json{{"cmd", "field"}},
           nlohmann::json{{"cmd", "pasteboard"}},
           nlohmann::json{{"cmd", "copy"}, {"text", "words"}},
           nlohmann::json{{"cmd", "focus"}, {"app", "editor"}},
           nlohmann::json{{"cmd", "editor_reads"}, {"after_ms", 0}},
           nlohmann::json{{"cmd", "press"}, {"code", 54}},
       }) {
    SCOPED_TRACE(command.dump());
    const auto answer = ask(command);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer.value("error", std::string()).find("simulated"), std::string::npos)
        << answer.dump();
  }
  EXPECT_EQ(log_count("a simulated world stands up"), 0u) << log_text();
}

// The display's server ends mid-take (it crashed, the session ended): the take's row, a failed
// one, and its recording with all that was heard are written before the program ends.
TEST_F(RealDesktopRoad, ADisplayLostMidTakeLeavesTheTakeWithItsRecording) {
  launch_env_["TALVO_QUORL_DEVELOPMENT_DESKTOP"] = "1";
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  EXPECT_TRUE(wait_for_log("system-wide keys from XInput2 feed the simulated keyboard"))
      << log_text();
  focus_editor();
  // The server hears the take and never answers it.
  stream_.push_script(peers::Script{});
  const std::size_t take = stream_.connections().size();
  tap({kRightCommand});
  ASSERT_TRUE(wait_for_audio(take + 1)) << log_text();
  const auto sizes = stream_.connections()[take].binary_sizes();
  const std::size_t heard = std::accumulate(sizes.begin(), sizes.end(), std::size_t{0});

  desktop_->end_display();
  const auto status = program_->wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value()) << "the program did not end with its display";
  earlier_output_ += program_->output();
  program_.reset();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;

  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u) << log_text();
  EXPECT_EQ(rows[0].status, "error");
  ASSERT_TRUE(rows[0].audio_path.has_value()) << log_text();
  ASSERT_TRUE(std::filesystem::exists(*rows[0].audio_path));
  EXPECT_GE(std::filesystem::file_size(*rows[0].audio_path), 44 + heard) << "all that was heard";
  EXPECT_EQ(log_count("ending on the display's loss once what is held is written"), 1u)
      << log_text();
}

// Asked for a Secret Service, the desktop's private bus carries one, and the program signed in
// on the display keeps its refresh token there, as on a person's desktop.
class RealDesktopWithKeyring : public RealDesktopTest {
 protected:
  RealDesktopWithKeyring() : RealDesktopTest({WindowManager::Openbox, true}) {}
};

TEST_F(RealDesktopWithKeyring, TheSignInOnTheDisplayKeepsItsTokenInTheDesktopsKeyring) {
  ASSERT_NE(desktop_->keyring(), nullptr);
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  const auto stored = desktop_->keyring()->lookup("talvo-quorl", "refresh_token");
  ASSERT_TRUE(stored.has_value()) << log_text();
  EXPECT_FALSE(stored->empty());
  EXPECT_EQ(log_text().find("keychain: no Secret Service answered"), std::string::npos);
}

}  // namespace
}  // namespace tq::test

// The program as a person meets it: the real talvo-quorl on the offscreen platform, signed in
// through the browser and the loopback listener, dictating with the speech fixture as the
// microphone into the simulated editor, against peers on loopback. Every test ends with a scan
// of the log and the program's output for secrets (the fixture's TearDown).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "browser_login.h"
#include "e2e/e2e_fixture.h"

namespace tq::e2e {
namespace {

using EndToEnd = E2eTest;

const std::string kMine = "the person's own copied words";

std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> out;
  const auto q = target.find('?');
  if (q == std::string::npos) return out;
  std::string rest = target.substr(q + 1);
  for (std::size_t at = 0; at <= rest.size();) {
    auto amp = rest.find('&', at);
    if (amp == std::string::npos) amp = rest.size();
    const std::string pair = rest.substr(at, amp - at);
    const auto eq = pair.find('=');
    if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    at = amp + 1;
  }
  return out;
}

peers::Script held_answer() { return peers::Script{peers::Upgrade::Accept, {}, {}}; }

TEST_F(EndToEnd, ANewUserSignsInThroughTheLoopbackListenerAndPractisesInTheOnboarding) {
  ASSERT_NO_FATAL_FAILURE(launch());
  grant_permissions();
  bool practised = false;
  ASSERT_NO_FATAL_FAILURE(onboard([&] {
    copy_as_the_person(kMine);
    // The click on Next left the onboarding's window in front, so the take is a practice.
    speak();
    practised = wait_for_log("result: diverted to onboarding practice step");
    EXPECT_TRUE(wait_until([&] { return pasteboard() == kMine; }));
    EXPECT_EQ(field(), "");
  }));
  EXPECT_TRUE(practised) << log_text();

  // The sign-in page was opened with the loopback listener's port and a PKCE challenge; the
  // browser landed on the listener, and the program exchanged the code with its verifier.
  auto pages = api_.requests_to("/app/login");
  ASSERT_EQ(pages.size(), 1u);
  auto query = query_of(pages[0].target);
  // The bundle stand-in declares no URL scheme, so a loopback listener is offered.
  ASSERT_TRUE(query.count("loopback_port")) << pages[0].target;
  EXPECT_EQ(query["scheme"], "talvoquorl");
  EXPECT_FALSE(query["challenge"].empty());
  EXPECT_NE(browser_log().find("the program's loopback listener on port " + query["loopback_port"] +
                               " answered HTTP 200"),
            std::string::npos)
      << browser_log();
  auto exchanges = api_.requests_to("/api/v1/app/token");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_FALSE(exchanges[0].form()["code"].empty());
  EXPECT_FALSE(exchanges[0].form()["code_verifier"].empty());
  EXPECT_EQ(config_text("account_email"), std::string(devserver::kTestAccountEmail));
  EXPECT_TRUE(config_flag("onboarded"));
  EXPECT_EQ(pasteboard(), kMine);
}

TEST_F(EndToEnd, DictationCorrectionAndTranslationEachLandInTheField) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person(kMine);
  focus_editor();

  const std::size_t dictation = speak();
  expect_pasted(kSpoken, kMine);
  EXPECT_EQ(text_at(start_message(dictation), "mode"), "");

  // The correction trigger (right Command with right Option) replaces what was just dictated.
  const std::string corrected = "Please send the annual report to the design team by Monday.";
  stream_.push_script(peers::final_on_stop(corrected));
  const std::size_t correction = speak({kRightCommand, kRightOption});
  EXPECT_EQ(text_at(start_message(correction), "mode"), "correct");
  EXPECT_EQ(text_at(start_message(correction), "original_text"), kSpoken);
  expect_pasted(corrected, kMine);

  // The translation trigger (right Option) inserts the translation after it.
  const std::string translated = " Bitte schicken Sie den Bericht bis Freitag.";
  stream_.push_script(peers::final_on_stop(translated, "de"));
  const std::size_t translation = speak({kRightOption});
  EXPECT_EQ(text_at(start_message(translation), "mode"), "translate");
  EXPECT_EQ(text_at(start_message(translation), "target_lang"), "en");
  expect_pasted(corrected + translated, kMine);

  auto rows = history();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, "dictation");
  EXPECT_EQ(rows[0].cleaned_text, kSpoken);
  EXPECT_EQ(rows[1].kind, "correction");
  EXPECT_EQ(rows[1].cleaned_text, corrected);
  EXPECT_EQ(rows[1].original_text, kSpoken);
  EXPECT_EQ(rows[2].kind, "translate");
  EXPECT_EQ(rows[2].cleaned_text, translated);
  EXPECT_EQ(rows[2].target_lang, "en");
  for (const auto& r : rows) EXPECT_EQ(r.status, "ok") << r.kind;
}

TEST_F(EndToEnd, EscapeCancelsATakeAndTheCapsulesUndoBringsItBack) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person(kMine);
  focus_editor();

  const std::size_t take = stream_.connections().size();
  tap({kRightCommand});
  ASSERT_TRUE(wait_for_audio(take + 1));
  tap({kEscape});
  ASSERT_TRUE(wait_until([&] {
    auto rows = history();
    // The recording's path is written just after the row.
    return rows.size() == 1 && rows[0].status == "cancelled" && rows[0].audio_path.has_value();
  })) << log_text();
  EXPECT_TRUE(history()[0].audio_path.has_value());
  // The cancel goes out on the network's thread while the main thread writes the row, so on a
  // busy machine the row can be read before the peer has the cancel.
  EXPECT_TRUE(wait_until([&] {
    const auto texts = stream_.connections()[take].texts();
    return std::find(texts.begin(), texts.end(), R"({"type":"cancel"})") != texts.end();
  })) << log_text();
  EXPECT_EQ(field(), "");
  EXPECT_EQ(pasteboard(), kMine);

  // Undo on the capsule sends the kept recording again. The capsule takes no focus, so the
  // editor stays in front and the text lands there.
  ASSERT_TRUE(wait_until([&] { return click("capsule-cancel-undo"); })) << log_text();
  ASSERT_TRUE(wait_for_stop(take + 1));
  EXPECT_GT(stream_.connections()[take + 1].binary_sizes().size(), 0u);
  expect_pasted(kSpoken, kMine);
  expect_one_ok_row(kSpoken);
}

TEST_F(EndToEnd, AServerErrorKeepsAnErrorRowThatTheHistoryPageRetries) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person(kMine);
  focus_editor();
  push_error_at(peers::Trigger::Stop, "server_error", "the model is resting");
  speak();
  ASSERT_TRUE(wait_until([&] {
    auto rows = history();
    // The recording's path is written just after the row.
    return rows.size() == 1 && rows[0].status == "error" && rows[0].audio_path.has_value();
  })) << log_text();
  const HistoryRow failed = history()[0];
  ASSERT_TRUE(failed.audio_path.has_value());
  EXPECT_TRUE(std::filesystem::exists(*failed.audio_path));
  EXPECT_EQ(field(), "");
  EXPECT_EQ(pasteboard(), kMine);

  // Next day: the person starts the program again (the main window opens) and retries the take
  // from the History page. The account lasted one run, so the retry asks for a sign-in first.
  stop();
  ASSERT_NO_FATAL_FAILURE(launch());
  grant_permissions();
  copy_as_the_person(kMine);
  const std::string retry = "retry-" + std::to_string(failed.id);
  ASSERT_TRUE(wait_until([&] { return click("nav-history"); })) << log_text();
  ASSERT_TRUE(wait_until([&] { return click(retry); })) << log_text();
  ASSERT_TRUE(wait_until([&] { return click("device-login"); })) << log_text();
  ASSERT_TRUE(wait_until([&] { return api_.requests_to("/api/v1/app/token").size() == 2; }, 30s))
      << browser_log();
  // The failed refresh signed the account out; the exchange's answer signs it in again once the
  // program has read it, and a retry clicked before that opens the sign-in once more.
  ASSERT_TRUE(wait_until([&] { return !config_text("account_email").empty(); })) << log_text();

  stream_.push_script(held_answer());
  const std::size_t replay = stream_.connections().size();
  ASSERT_TRUE(wait_until([&] { return click("nav-history") && click(retry); })) << log_text();
  focus_editor();
  ASSERT_TRUE(wait_for_stop(replay));
  EXPECT_GT(stream_.connections()[replay].binary_sizes().size(), 0u);
  stream_.act(replay, {peers::Action::text(peers::msg::final_result(kSpoken, "en"))});
  expect_pasted(kSpoken, kMine);
  expect_one_ok_row(kSpoken);
}

TEST_F(EndToEnd, UnauthorizedOnceRefreshesTheTokenAndReconnectsWithTheTake) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person(kMine);
  focus_editor();
  push_error_at(peers::Trigger::Start, "unauthorized", "token expired");

  const std::size_t first = stream_.connections().size();
  tap({kRightCommand});
  ASSERT_TRUE(wait_for_audio(first + 2)) << "no second connection after the refresh";
  tap({kRightCommand});
  expect_pasted(kSpoken, kMine);

  EXPECT_EQ(api_.requests_to("/api/v1/token").size(), 1u);
  EXPECT_NE(text_at(start_message(first), "auth"), "");
  EXPECT_EQ(text_at(start_message(first + 1), "auth"),
            std::string(peers::ApiPeer::kRefreshedAccessToken));
  auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "ok");
  // The scan at the end has the code, the verifier, both access tokens and the refresh token
  // to look for.
  EXPECT_GE(secrets_seen().size(), 5u);
}

// The size of the live take's audio on disk (kept-takes/live-*.pcm), which grows as the
// microphone delivers it; 0 while there is none.
std::uintmax_t live_take_bytes(const std::filesystem::path& data) {
  std::uintmax_t most = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data / "kept-takes", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("live-") && name.ends_with(".pcm"))
      most = std::max(most, entry.file_size(ec));
  }
  return most;
}

// The account's token revoked while the person speaks, or as the take starts: the refresh is
// refused, yet the capture goes on to the person's stop, which ends that take (it starts none
// and asks for no sign-in) with an "error" row holding all that was said; then the sign-out and
// the sign-in window.
class RevokedDuringATake : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(RevokedDuringATake, KeepsRecordingToTheStopThenSignsOut) {
  const bool at_the_start = GetParam();
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  focus_editor();
  // At the start message, or 1.5 s into the audio.
  stream_.push_script(peers::Script{
      peers::Upgrade::Accept,
      {},
      peers::respond_with({{at_the_start ? peers::Trigger::Start : peers::Trigger::Audio,
                            {peers::Action::text(peers::msg::error("unauthorized", "revoked"))},
                            at_the_start ? 1 : 15}})});
  api_.push_answer("/api/v1/token", peers::ApiAnswer::json(401, R"({"error":"revoked"})"));

  tap({kRightCommand});
  ASSERT_TRUE(wait_until([&] { return api_.requests_to("/api/v1/token").size() == 1; }))
      << log_text();
  // The person speaks the whole fixture (3.56 s) before the stop.
  const std::uintmax_t said = 112000;
  ASSERT_TRUE(wait_until([&] { return live_take_bytes(home_.data_dir()) >= said; }))
      << live_take_bytes(home_.data_dir()) << "\n"
      << log_text();
  EXPECT_FALSE(config_text("account_email").empty()) << "signed out only at the stop";
  tap({kRightCommand});

  ASSERT_TRUE(wait_until([&] {
    auto rows = history();
    return rows.size() == 1 && rows[0].audio_path.has_value();
  })) << log_text();
  const HistoryRow take = history()[0];
  EXPECT_EQ(take.status, "error");
  ASSERT_TRUE(std::filesystem::exists(*take.audio_path));
  EXPECT_GE(std::filesystem::file_size(*take.audio_path), 44 + said) << "all that was said";
  ASSERT_TRUE(wait_until([&] { return config_text("account_email").empty(); })) << log_text();
  EXPECT_TRUE(wait_until([&] {
    return ask({{"cmd", "shown"}, {"id", "device-login"}}).value("shown", std::size_t{0}) > 0;
  })) << "the sign-in window";
  EXPECT_EQ(log_count("not signed in; opening login before dictation"), 0u) << log_text();
  EXPECT_EQ(stream_.connections().size(), 1u) << "the stop started no take";
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, RevokedDuringATake, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "AtTheStart" : "MidTake");
});

}  // namespace
}  // namespace tq::e2e

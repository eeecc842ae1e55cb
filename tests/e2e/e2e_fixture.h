#pragma once
// The road of the end-to-end tests: the real talvo-quorl executable started against a
// recognition peer and an API peer (with the development server's browser sign-in) on
// loopback, with a home of its own and a stand-in browser first on the PATH, driven through the
// simulated desktop's control channel as a person at the desktop would drive it.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/api_peer.h"
#include "peers/recognition_peer.h"
#include "support/mac_keys.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace tq::e2e {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The default trigger keys and Escape, by name.
using test::mac_key::kEscape;
using test::mac_key::kRightCommand;
using test::mac_key::kRightOption;

// What the speech fixture, played as the microphone, says; the peers answer with it.
inline constexpr const char* kSpoken =
    "Please send the quarterly report to the design team by Friday.";

// The text at `key` of a JSON object; empty when there is none.
inline std::string text_at(const json& object, const std::string& key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
  return object[key].get<std::string>();
}

// One row of the history database.
struct HistoryRow {
  std::int64_t id = 0;
  std::string kind;
  std::string status;
  std::string cleaned_text;
  std::optional<std::string> audio_path;
  std::optional<std::string> original_text;
  std::optional<std::string> target_lang;
};

class E2eTest : public ::testing::Test {
 protected:
  E2eTest();
  ~E2eTest() override;
  // Stops the program, then checks that neither its log nor its output holds a secret.
  void TearDown() override;

  // ---- the program ----
  // Starts talvo-quorl and waits for its control channel.
  void launch();
  // Starts it with the environment of `launch`, waiting for nothing.
  void start_program();
  // Stops it with SIGTERM and waits for it to end.
  void stop();
  // Sends one command on the control channel; the answer, or null when none came.
  json ask(const json& command);
  // Asks and expects "ok": true.
  json must(const json& command);
  bool click(const std::string& id) { return ask({{"cmd", "click"}, {"id", id}})["ok"] == true; }
  void tap(const std::vector<std::uint16_t>& keys);
  void focus_editor() { must({{"cmd", "focus"}, {"app", "editor"}}); }
  void copy_as_the_person(const std::string& text) { must({{"cmd", "copy"}, {"text", text}}); }
  std::string field();
  std::optional<std::string> pasteboard();

  // Polls `done` (draining the program's output meanwhile) until it holds or `limit` passes.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);
  bool wait_for_log(const std::string& needle, std::chrono::milliseconds limit = 20s);
  std::string log_text() const;
  std::size_t log_count(const std::string& needle) const;
  json config() const;
  // One setting of the settings file; empty, false or 0 when missing or null.
  std::string config_text(const std::string& key) const;
  bool config_flag(const std::string& key) const;
  int onboarding_step() const;
  std::vector<HistoryRow> history() const;
  std::string browser_log() const;

  // ---- the person's road ----
  void grant_permissions();
  // A new user: the permissions, then the onboarding by its buttons, signing in with the browser
  // on the sign-in step; `on_try_step` runs on the last step before its Finish is clicked.
  void onboard(const std::function<void()>& on_try_step = {});
  // The whole start of a new user: launch, permissions, onboarding.
  void launch_and_onboard();
  // One take with `keys` as its trigger: a tap starts it, the fixture plays as the microphone,
  // a tap stops it once the peer has heard enough of it for a take. The take's index among the
  // peer's connections.
  std::size_t speak(const std::vector<std::uint16_t>& keys = {kRightCommand});
  // Waits until the peer holds `count` stream connections and the last one has heard enough of
  // the fixture for a take.
  bool wait_for_audio(std::size_t count, std::chrono::milliseconds limit = 20s);
  // The first message of connection `index` (the start message), or null.
  json start_message(std::size_t index) const;
  // Waits for the stop message on connection `index`.
  bool wait_for_stop(std::size_t index, std::chrono::milliseconds limit = 20s);
  // Expects `text` to land in the editor and the person's `clipboard` to be back afterwards.
  void expect_pasted(const std::string& text, const std::string& clipboard);
  // Expects the history to hold one row, a successful take with `cleaned_text`.
  void expect_one_ok_row(const std::string& cleaned_text);
  // Queues the next connection's script: accepted, and answered at `when` with the error
  // `code` (and its `message`).
  void push_error_at(peers::Trigger when, const std::string& code, const std::string& message);

  // Every secret the peers handed out or received: access and refresh tokens, codes,
  // verifiers, Authorization header values.
  std::vector<std::string> secrets_seen() const;
  // Expects none of them, nor any Authorization header, in `text`.
  void expect_no_secret_in(const std::string& what, const std::string& text) const;

  test::TempHome home_;
  // The executable launch() starts: the build's, unless a test installed one.
  std::string program_path_;
  peers::RecognitionPeer stream_;
  peers::ApiPeer api_;
  // Added to the program's environment at each launch (a session bus, say).
  std::map<std::string, std::string> launch_env_;
  // The user the program runs as, where a test runs it as another (its control channel takes
  // only that user); none for the harness's own.
  std::optional<std::pair<uid_t, gid_t>> program_user_;
  std::unique_ptr<test::ChildProcess> program_;
  std::filesystem::path browser_bin_;
  std::filesystem::path browser_log_;
  // Output of earlier runs of the program in this test.
  std::string earlier_output_;
};

}  // namespace tq::e2e

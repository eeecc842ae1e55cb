#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "account/keychain.h"
#include "hud/hud_fixture.h"
#include "i18n/i18n.h"
#include "os/sim/keychain.h"
#include "peers/api_peer.h"
#include "session/audio_store.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using feedback::FeedbackKind;
using hud::BusyState;
using peers::ApiAnswer;
using peers::ApiPeer;

// Every audio byte a connection received, in order.
std::string audio_of(const peers::StreamConnection& c) {
  std::string out;
  for (const auto& f : c.of_kind(peers::ClientFrame::Kind::Binary)) out += f.data;
  return out;
}

// Compares audio without printing it: the sizes tell what went wrong.
::testing::AssertionResult same_audio(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << got.size() << " bytes where " << want.size() << " bytes were expected, or other bytes";
}

std::string stored_audio(const history::HistoryEntry& row) {
  if (!row.audio_path) return {};
  auto pcm = audio_store::read_pcm(*row.audio_path);
  if (!pcm) return {};
  return std::string(pcm->begin(), pcm->end());
}

// The token service is the HTTP API peer, reached through the real keychain refresh with the
// refresh token in the simulated keychain; its sign-out is the real one too.
class RefreshTest : public HudTest {
 protected:
  RefreshTest() {
    auth::store_refresh("stored-refresh");
    env.set("TALVO_API_URL", api.origin());
    account.give(std::make_shared<hud::KeychainAccount>(auth, config, std::function<void()>{}));
  }
  void create() {
    create_view();
    // Whatever the start-up jobs asked of the background is done before the takes begin.
    background.run_all();
    run();
  }

  // A second of voice at the peer; the context follow-up of the take's start has run.
  void speak() {
    start_recording();
    background.run_all();
    run();
    advance(1s);
    ASSERT_TRUE(wait_for_frames(9));
  }

  void stop() {
    send(AppCommand::ToggleDictation);
    advance(270ms);
    ASSERT_EQ(state().busy, BusyState::Processing);
    ASSERT_TRUE(wait_for_text("\"type\":\"stop\"", connections().size() - 1));
  }

  void say_unauthorized(std::size_t connection) {
    peer->act(connection,
              {peers::Action::text(peers::msg::error("unauthorized", "token expired"))});
  }

  // The peer refuses the token; the controller then waits for its refresh.
  void refuse(std::size_t connection) {
    say_unauthorized(connection);
    ASSERT_TRUE(wait_until([&] { return background.pending() > 0; }));
  }

  // The refresh runs against the API peer, and the take reconnects.
  void refresh_and_reconnect() {
    const std::size_t before = connections().size();
    ASSERT_TRUE(background.run_next());
    run();
    ASSERT_TRUE(wait_until([&] {
      auto c = connections();
      return c.size() > before && !c.back().texts().empty();
    }));
  }

  bool wait_for_end() {
    return wait_until([&] { return view->slot().is_empty() && !view->has_session(); });
  }

  ApiPeer api;
};

// On the first "unauthorized" the token is given up and refreshed, and the new connection
// streams the audio recorded so far, once, then the live audio (what the microphone recorded
// during the refresh too) and the stop. The stored recording is every byte the peers received,
// once.
TEST_F(RefreshTest, AnUnauthorizedTakeReconnectsWithTheAudioSoFar) {
  enum class Stop { AfterTheReconnect, DuringTheRefresh, BeforeTheError };
  for (Stop when : {Stop::AfterTheReconnect, Stop::DuringTheRefresh, Stop::BeforeTheError}) {
    SCOPED_TRACE(when == Stop::AfterTheReconnect  ? "stopped after the reconnect"
                 : when == Stop::DuringTheRefresh ? "stopped during the refresh"
                                                  : "stopped before the error");
    const bool stopped_first = when == Stop::BeforeTheError;
    peer->push_script(peers::Script{});
    peer->push_script(peers::final_on_stop("Buy milk.", "en"));
    if (!view) create();
    set_token("live-token", 3600);
    const std::size_t first = connections().size();
    const int streams = mic->streams_opened();
    const std::size_t before_rows = rows().size();

    speak();
    if (stopped_first) stop();
    refuse(first);
    // The old connection ended with the error; nothing more goes out on it.
    ASSERT_TRUE(wait_until([&] { return connections()[first].ended; }));
    const std::string sent_first = audio_of(connections()[first]);

    // While the refresh runs: no session, the token is gone, the microphone runs again only
    // when the take was still recording.
    EXPECT_FALSE(view->has_session());
    EXPECT_FALSE(auth.borrow()->access_token().has_value());
    EXPECT_TRUE(state().refresh_retried);
    EXPECT_EQ(view->has_recorder(), !stopped_first);
    EXPECT_EQ(mic->streams_opened(), streams + (stopped_first ? 1 : 2));
    EXPECT_EQ(state().busy, stopped_first ? BusyState::Processing : BusyState::Recording);
    if (when == Stop::DuringTheRefresh) {
      advance(500ms);
      send(AppCommand::ToggleDictation);
      advance(270ms);
      ASSERT_EQ(state().busy, BusyState::Processing);
      EXPECT_FALSE(view->has_recorder());
    }

    refresh_and_reconnect();
    const std::size_t second = first + 1;
    ASSERT_GT(connections().size(), second);
    const std::string start = connections()[second].texts()[0];
    EXPECT_NE(start.find("\"auth\":\"" + std::string(ApiPeer::kRefreshedAccessToken) + "\""),
              std::string::npos)
        << start;
    EXPECT_EQ(auth.borrow()->access_token(), std::string(ApiPeer::kRefreshedAccessToken));
    auto token_requests = api.requests_to("/api/v1/token");
    ASSERT_FALSE(token_requests.empty());
    EXPECT_EQ(token_requests.back().body, "refresh_token=stored-refresh");

    if (when == Stop::AfterTheReconnect) {
      ASSERT_TRUE(
          wait_until([&] { return audio_of(connections()[second]).size() >= sent_first.size(); }));
      advance(500ms);
      ASSERT_TRUE(wait_until(
          [&] { return audio_of(connections()[second]).size() >= sent_first.size() + 9600; }));
      stop();
    }
    ASSERT_TRUE(wait_for_text("\"type\":\"stop\"", second));
    ASSERT_TRUE(wait_for_end());

    const std::string sent_second = audio_of(connections()[second]);
    ASSERT_GE(sent_second.size(), sent_first.size());
    EXPECT_TRUE(same_audio(sent_second.substr(0, sent_first.size()), sent_first))
        << "the prefix comes first";
    if (stopped_first) {
      EXPECT_TRUE(same_audio(sent_second, sent_first)) << "no live audio after the stop";
    } else {
      EXPECT_GE(sent_second.size(), sent_first.size() + 9600);
    }

    auto all = rows();
    ASSERT_EQ(all.size(), before_rows + 1);
    EXPECT_EQ(all[0].status, history::EntryStatus::Ok);
    EXPECT_EQ(all[0].cleaned_text, "Buy milk.");
    EXPECT_TRUE(
        same_audio(stored_audio(all[0]), sent_first + sent_second.substr(sent_first.size())));
    EXPECT_FALSE(state().refresh_retried);
    advance(3s);
  }
}

// A second "unauthorized" while the person speaks: the capture goes on to their stop, which ends
// that take (no new one starts); its "error" row holds everything said, and then come the
// sign-out and the sign-in window. The take is retried once the person has signed in again.
TEST_F(RefreshTest, ASecondUnauthorizedKeepsRecordingToTheStopThenSignsOut) {
  peer->push_script(peers::Script{});
  peer->push_script(peers::Script{});
  create();
  speak();
  refuse(0);
  refresh_and_reconnect();
  say_unauthorized(1);
  ASSERT_TRUE(wait_until([&] { return connections()[1].ended; }));
  EXPECT_TRUE(auth.borrow()->signed_in());
  EXPECT_TRUE(view->has_recorder()) << "the person is still speaking";
  EXPECT_TRUE(windows->opened.empty());
  advance(2s);
  run();
  send(AppCommand::ToggleDictation);
  advance(270ms);
  ASSERT_TRUE(wait_until([&] { return !auth.borrow()->signed_in(); }));

  EXPECT_FALSE(config.borrow()->account_email.has_value());
  EXPECT_FALSE(auth::load_refresh().has_value());
  EXPECT_EQ(windows->opened, (std::vector<std::string>{"login"}));
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, history::EntryStatus::Error);
  const std::string said = audio_of(connections()[0]);
  ASSERT_FALSE(said.empty());
  const std::string stored = stored_audio(all[0]);
  EXPECT_TRUE(same_audio(stored.substr(0, said.size()), said)) << "the take's start first";
  EXPECT_GE(stored.size(), said.size() + 57600) << "and the two seconds said after the error";
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_TRUE(view->slot().is_empty());
  EXPECT_FALSE(view->has_recorder());
  EXPECT_FALSE(state().pending_card.has_value());
  EXPECT_TRUE(surface->open("card").empty());
  EXPECT_EQ(background.pending(), 0u);
  EXPECT_EQ(connections().size(), 2u) << "the stop started no take";

  auth.borrow_mut()->sign_in("live-token", 3600, "user@example.com");
  peer->push_script(peers::final_on_stop("Buy milk.", "en"));
  send(AppCommand::retry_history(all[0].id));
  ASSERT_TRUE(wait_until([&] { return rows()[0].status == history::EntryStatus::Ok; }));
  EXPECT_EQ(rows()[0].cleaned_text, "Buy milk.");
  EXPECT_TRUE(same_audio(audio_of(connections()[2]), stored));
}

// A refresh that fails or finds the sign-in gone (the token revoked at the take's start or in
// its middle) while the person speaks: the capture goes on to their stop, which ends that take
// with its "error" row holding everything said; then the sign-out. The failure is logged.
TEST_F(RefreshTest, ARefreshThatGivesNoTokenSignsOutAtTheStop) {
  struct Case {
    const char* name;
    ApiAnswer answer;
    bool logged_failure;
    // Refused as soon as it starts, before a second of voice.
    bool at_the_start;
  };
  const Case cases[] = {
      {"server error", ApiAnswer::json(500, R"({"error":"boom"})"), true, false},
      {"refresh token refused", ApiAnswer::json(401, R"({"error":"expired"})"), false, false},
      {"refused at the start", ApiAnswer::json(401, R"({"error":"revoked"})"), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auth::store_refresh("stored-refresh");
    if (!auth.borrow()->signed_in()) {
      auth.borrow_mut()->sign_in("live-token", 3600, "user@example.com");
      config.borrow_mut()->account_email = "user@example.com";
    }
    peer->push_script(peers::Script{});
    if (!view) create();
    windows->opened.clear();
    const std::size_t connection = connections().size();
    const std::size_t failures = logged("re-auth refresh failed: Network error: boom").size();
    const std::size_t before_rows = rows().size();
    if (c.at_the_start) {
      start_recording();
      // The start's context follow-up only: no voice yet.
      background.run_all();
      run();
    } else {
      speak();
    }
    refuse(connection);
    api.push_answer("/api/v1/token", c.answer);
    ASSERT_TRUE(background.run_next());
    run();
    ASSERT_TRUE(wait_until([&] { return connections()[connection].ended; }));
    EXPECT_TRUE(auth.borrow()->signed_in()) << "not before the person's stop";
    EXPECT_TRUE(view->has_recorder());
    EXPECT_TRUE(windows->opened.empty());
    const std::string sent = audio_of(connections()[connection]);
    advance(2s);
    run();
    send(AppCommand::ToggleDictation);
    advance(270ms);
    ASSERT_TRUE(wait_until([&] { return !auth.borrow()->signed_in(); }));

    EXPECT_EQ(windows->opened, (std::vector<std::string>{"login"}));
    EXPECT_EQ(logged("re-auth refresh failed: Network error: boom").size() - failures,
              c.logged_failure ? 1u : 0u);
    auto all = rows();
    ASSERT_EQ(all.size(), before_rows + 1);
    EXPECT_EQ(all[0].status, history::EntryStatus::Error);
    const std::string stored = stored_audio(all[0]);
    EXPECT_TRUE(same_audio(stored.substr(0, sent.size()), sent));
    EXPECT_GE(stored.size(), sent.size() + 57600) << "the two seconds said after the error";
    EXPECT_TRUE(view->slot().is_empty());
    EXPECT_FALSE(view->has_recorder());
    EXPECT_EQ(connections().size(), connection + 1) << "the stop started no take";
    windows->close(hud::WindowKind::Login);
    advance(3s);
  }
}

// A new connection that is refused, or that drops while it sends the prefix again, still leaves
// the whole recording in the history: the prefix is kept apart from what the new connection
// recorded of it.
TEST_F(RefreshTest, AReconnectThatFailsStoresTheAudioSoFar) {
  struct Case {
    const char* name;
    peers::Script second;
    // The new connection received part of the prefix before it ended.
    bool part_of_the_prefix;
  };
  peers::Script refused;
  refused.upgrade = peers::Upgrade::Refuse;
  peers::Script dropped;
  dropped.respond = peers::respond_with({{peers::Trigger::Audio, {peers::Action::drop()}, 3}});
  const Case cases[] = {{"refused", refused, false}, {"dropped during the prefix", dropped, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer->push_script(peers::Script{});
    peer->push_script(c.second);
    if (!view) create();
    set_token("live-token", 3600);
    const std::size_t first = connections().size();
    const std::size_t before_rows = rows().size();
    speak();
    stop();
    refuse(first);
    ASSERT_TRUE(wait_until([&] { return connections()[first].ended; }));
    const std::string sent = audio_of(connections()[first]);
    ASSERT_TRUE(background.run_next());
    run();
    ASSERT_TRUE(wait_until([&] { return rows().size() > before_rows; }));

    auto all = rows();
    EXPECT_EQ(all[0].status, history::EntryStatus::Error);
    EXPECT_TRUE(same_audio(stored_audio(all[0]), sent));
    EXPECT_TRUE(view->slot().is_empty());
    if (c.part_of_the_prefix) {
      ASSERT_GT(connections().size(), first + 1);
      const std::size_t resent = audio_of(connections()[first + 1]).size();
      EXPECT_GT(resent, 0u);
      EXPECT_LT(resent, sent.size());
    }
    advance(6s);
  }
}

// A cancel or the watchdog while the refresh runs stores what the peer received; the refresh
// that comes back later finds its take gone and connects nothing.
TEST_F(RefreshTest, ACancelOrTheWatchdogDuringTheRefreshStoresTheRecording) {
  struct Case {
    const char* name;
    bool watchdog;
    history::EntryStatus status;
  };
  const Case cases[] = {
      {"cancel", false, history::EntryStatus::Cancelled},
      {"watchdog", true, history::EntryStatus::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer->push_script(peers::Script{});
    if (!view) create();
    // The refresh of the case before gave up the token and stored none.
    set_token("live-token", 3600);
    const std::size_t connection = connections().size();
    const std::size_t before_rows = rows().size();
    speak();
    if (c.watchdog) stop();
    refuse(connection);
    ASSERT_TRUE(wait_until([&] { return connections()[connection].ended; }));
    const std::string sent = audio_of(connections()[connection]);

    if (c.watchdog) {
      advance(50s);
      EXPECT_EQ(logged("watchdog: no terminal event 50s after stop → reset").size(), 1u);
    } else {
      send(AppCommand::Cancel);
    }
    auto all = rows();
    ASSERT_EQ(all.size(), before_rows + 1);
    EXPECT_EQ(all[0].status, c.status);
    EXPECT_TRUE(same_audio(stored_audio(all[0]), sent));
    EXPECT_TRUE(view->slot().is_empty());
    EXPECT_FALSE(view->has_recorder());

    ASSERT_TRUE(background.run_next());
    run();
    EXPECT_EQ(connections().size(), connection + 1);
    EXPECT_FALSE(view->has_session());
    advance(6s);
  }
}

// The microphone that fails to start again for the reconnect ends the take with its card, and
// the audio recorded so far stays in the history as an "error" row, ready for a retry.
TEST_F(RefreshTest, AMicrophoneFailureAtTheReconnectKeepsAnErrorRow) {
  peer->push_script(peers::Script{});
  create();
  speak();
  mic->fail_next_start(os::sim::StartStep::Device);
  say_unauthorized(0);
  ASSERT_TRUE(wait_until([&] { return !rows().empty(); }));
  ASSERT_TRUE(wait_until([&] { return connections()[0].ended; }));
  const std::string sent = audio_of(connections()[0]);

  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, history::EntryStatus::Error);
  EXPECT_EQ(all[0].kind, history::EntryKind::Dictation);
  EXPECT_TRUE(same_audio(stored_audio(all[0]), sent));
  EXPECT_EQ(state().pending_card, feedback::card_spec(FeedbackKind::MicStart, std::nullopt,
                                                      std::string("no default input device")));
  EXPECT_EQ(background.pending(), 0u);
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_TRUE(view->slot().is_empty());
  EXPECT_TRUE(auth.borrow()->signed_in());

  // The stored take is retried from the history like any other.
  auth.borrow_mut()->sign_in("live-token", 3600, "user@example.com");
  peer->push_script(peers::final_on_stop("Buy milk.", "en"));
  send(AppCommand::retry_history(all[0].id));
  ASSERT_TRUE(wait_until([&] { return connections().size() == 2 && connections()[1].ended; }));
  EXPECT_TRUE(same_audio(audio_of(connections()[1]), sent));
}

// A sign-out and a sign-in as someone else while the refresh runs: the take ends at its next
// level sample, and the refreshed token of the old account is never stored.
TEST_F(RefreshTest, AnAccountChangeDuringTheRefreshEndsTheTake) {
  peer->push_script(peers::Script{});
  create();
  speak();
  refuse(0);
  auth.borrow_mut()->clear();
  auth.borrow_mut()->sign_in("other-token", 3600, "other@example.com");
  advance(100ms);
  EXPECT_TRUE(view->slot().is_empty());
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_FALSE(view->has_recorder());

  ASSERT_TRUE(background.run_next());
  run();
  EXPECT_EQ(connections().size(), 1u);
  EXPECT_EQ(auth.borrow()->access_token(), std::string("other-token"));
  EXPECT_TRUE(rows().empty());
}

// Another refresh stored a token while this one ran: this one's token is not stored, and the
// take goes on with the token now valid.
TEST_F(RefreshTest, AStaleRefreshUsesTheTokenAnotherRefreshStored) {
  peer->push_script(peers::Script{});
  create();
  speak();
  refuse(0);
  set_token("meanwhile", 3600);
  refresh_and_reconnect();
  EXPECT_NE(connections()[1].texts()[0].find("\"auth\":\"meanwhile\""), std::string::npos);
  EXPECT_EQ(auth.borrow()->access_token(), std::string("meanwhile"));
}

// A correction or a translation whose token runs out refreshes before its start; a failed
// refresh shows the network card and clears the take's mode.
TEST_F(RefreshTest, ACorrectionOrTranslationRefreshesBeforeItStarts) {
  struct Case {
    AppCommand command;
    bool refresh_fails;
    std::string mode;
  };
  const Case cases[] = {
      {AppCommand::Correct, false, "\"mode\":\"correct\""},
      {AppCommand::Correct, true, ""},
      {AppCommand::Translate, false, "\"mode\":\"translate\""},
      {AppCommand::Translate, true, ""},
  };
  pastes->outcome = hud::PasteOutcome::Ok;
  peer->set_default_script(peers::final_on_stop("Buy milk.", "en"));
  create();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command.tag == AppCommand::Correct ? "correct" : "translate") +
                 (c.refresh_fails ? " failing" : ""));
    // A fresh result to correct, under a token that lasts.
    set_token("live-token", 3600);
    start_recording();
    advance(1s);
    ASSERT_TRUE(wait_for_frames(9));
    send(AppCommand::ToggleDictation);
    advance(270ms);
    ASSERT_TRUE(wait_for_end());
    advance(1s);
    ASSERT_EQ(state().busy, BusyState::Idle);

    set_token("short", 10);
    if (c.refresh_fails)
      api.push_answer("/api/v1/token", ApiAnswer::json(500, R"({"error":"boom"})"));
    background.run_all();
    run();
    const std::size_t before = connections().size();
    send(c.command);
    ASSERT_TRUE(state().preflight.has_value());
    EXPECT_EQ(c.command.tag == AppCommand::Correct, state().original_text.has_value());
    EXPECT_EQ(c.command.tag == AppCommand::Translate, state().target_lang.has_value());
    ASSERT_TRUE(background.run_next());
    run();
    if (c.refresh_fails) {
      EXPECT_FALSE(state().preflight.has_value());
      EXPECT_FALSE(state().original_text.has_value());
      EXPECT_FALSE(state().target_lang.has_value());
      EXPECT_EQ(state().pending_card, feedback::card_spec(FeedbackKind::AuthNetwork, std::nullopt,
                                                          std::string("Network error: boom")));
      EXPECT_EQ(connections().size(), before);
    } else {
      ASSERT_TRUE(wait_until([&] {
        auto all = connections();
        return all.size() > before && !all.back().texts().empty();
      }));
      const std::string start = connections().back().texts()[0];
      EXPECT_NE(start.find(c.mode), std::string::npos) << start;
      EXPECT_NE(start.find(std::string(ApiPeer::kRefreshedAccessToken)), std::string::npos);
      EXPECT_EQ(state().busy, BusyState::Recording);
      send(AppCommand::Cancel);
    }
    advance(6s);
  }
}

}  // namespace
}  // namespace tq::test

/*
 * Drives one dictation take at a time through the HUD view on simulated hardware and a test clock,
 * and checks the state, the log, the stored history rows and the messages sent to the session. A
 * take goes from Armed to Capturing, then through a 270 ms Stopping tail into Processing, where a
 * watchdog 50 s after the stop ends it if nothing else does. Cancels, token refreshes, permissions
 * and account changes leave that path at different points. Tests create the view first, and
 * advance() moves the clock, so the millisecond steps pin down exact deadlines. Work put in the
 * background waits until the test calls run_all().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "hud/hud_fixture.h"
#include "i18n/i18n.h"
#include "os/sim/hotkeys.h"
#include "os/sim/privacy.h"
#include "os/sim/processes.h"
#include "session/audio_store.h"
#include "support/temp_home.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using hud::BusyState;
using hud::CapturePhase;

// Looks through the simulated hotkey registry for the cancel key. The tests expect it while a take
// is recording or waiting for its token, and expect it gone after a cancel and once the HUD is
// idle and hidden.
bool escape_registered() {
  for (const auto& k : os::sim::hotkeys().registered()) {
    if (k == hotkey::kCancelHotKey) return true;
  }
  return false;
}

// Feeds a minute of silence to the microphone, so voiced_ms stays at 0 and a cancel takes the path
// for too little voice, with no history row and no Cancelled face.
class SilentHudTest : public HudTest {
 protected:
  SilentHudTest() : HudTest(silent_audio(60s)) {}
};

TEST_F(HudTest, TakeFromTriggerToTheWatchdog) {
  create_view();
  start_recording();

  // Recording: the capsule is revealed for take 1, the tap stops watching typing.
  EXPECT_EQ(state().capture_phase, CapturePhase::Armed);
  EXPECT_EQ(capsule_key(), (hud::PhaseKey{hud::kKeyLive, 1}));
  // The first alpha written must be 0, or the capsule would flash at full strength before its
  // fade-in.
  EXPECT_EQ(surface->alphas.front(), 0.0f);
  EXPECT_EQ(surface->count("show at 48"), 1);
  EXPECT_FALSE(tap->watch_typing);
  EXPECT_TRUE(escape_registered());
  // The first text on the connection is the start message. It has to carry the token, the cleanup
  // mode, the terms and the context of the app in front together.
  std::string start = connections()[0].texts()[0];
  EXPECT_NE(start.find("\"auth\":\"live-token\""), std::string::npos) << start;
  EXPECT_NE(start.find("\"cleanup\":\"llm\""), std::string::npos) << start;
  EXPECT_NE(start.find("\"terms\":[\"Talvo\",\"Quorl\"]"), std::string::npos) << start;
  EXPECT_NE(start.find("Notes"), std::string::npos) << start;
  EXPECT_EQ(context->stages(), (std::vector<std::string>{"capture first", "inputs start"}));

  // One second is past the 400 ms mute, so exactly one mute call is expected below.
  advance(1s);
  EXPECT_EQ(state().capture_phase, CapturePhase::Capturing);
  EXPECT_GE(state().voiced_ms, 280.0f);
  EXPECT_EQ(mute_calls(), (std::vector<bool>{true}));
  // A second of audio makes about ten chunks of 100 ms; waiting for nine doesn't depend on the
  // last one having left yet.
  ASSERT_TRUE(wait_for_frames(9));

  send(AppCommand::ToggleDictation);
  EXPECT_EQ(state().capture_phase, CapturePhase::Stopping);
  EXPECT_EQ(state().busy, BusyState::Recording);
  // The length is fixed at the stop and already counts the tail still to come: 1000 ms recorded +
  // 270 ms = 1270 ms.
  EXPECT_EQ(state().audio_ms, 1270u);
  EXPECT_EQ(launched_containing("cue-stop"), 1);
  // The unmute comes with the stop itself, not with the end of the tail.
  EXPECT_EQ(mute_calls(), (std::vector<bool>{true, false}));

  // Tests both sides of the 270 ms tail: still Stopping at 269 ms, Processing at 270 ms.
  advance(269ms);
  EXPECT_EQ(state().capture_phase, CapturePhase::Stopping);
  advance(1ms);
  EXPECT_EQ(state().capture_phase, CapturePhase::Processing);
  EXPECT_EQ(state().busy, BusyState::Processing);
  // The recorder is released and the voice trace frozen only when the tail ends, since audio is
  // still being taken until then.
  EXPECT_FALSE(view->has_recorder());
  EXPECT_TRUE(state().voice_history.frozen());
  ASSERT_TRUE(wait_for_text("\"type\":\"stop\""));

  // The watchdog counts from the stop, not from the end of the tail: 270 ms + 49,729 ms = 49,999
  // ms, and the next millisecond makes it 50 s.
  advance(49s + 729ms);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(state().busy, BusyState::Processing);
  advance(1ms);

  auto warn = logged("watchdog: no terminal event 50s after stop → reset");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].level, log::Level::Warn);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  const auto& row = all[0];
  EXPECT_EQ(row.status, history::EntryStatus::Error);
  EXPECT_EQ(row.kind, history::EntryKind::Dictation);
  EXPECT_EQ(row.audio_ms, 1270);
  // No transcription ever finished, so the row must have no duration for it rather than a zero.
  EXPECT_FALSE(row.transcribe_ms.has_value());
  ASSERT_TRUE(row.audio_path.has_value());
  auto pcm = audio_store::read_pcm(*row.audio_path);
  ASSERT_TRUE(pcm.has_value());
  // The stored recording has as many bytes as were sent to the session, so a retry works from the
  // whole take, tail included.
  EXPECT_EQ(pcm->size(), binary_bytes(connections()[0]));
  EXPECT_GT(pcm->size(), 0u);

  // No take holds the foreground any more: the error face, retrying the stored take.
  ASSERT_TRUE(state().pending_card.has_value());
  // The card and the error face both carry the id of the stored row, which ties the retry to this
  // recording.
  EXPECT_EQ(*state().pending_card, feedback::card_spec(feedback::FeedbackKind::Timeout, row.id));
  const auto* error_face = std::get_if<hud::PhaseErrorFace>(&state().capsule_phase);
  ASSERT_NE(error_face, nullptr);
  EXPECT_EQ(error_face->retry_entry, row.id);
  ASSERT_EQ(surface->open("toast").size(), 1u);
  EXPECT_EQ(surface->open("toast")[0].text, i18n::text("toast.take_saved"));
  EXPECT_EQ(mute_calls().back(), false);

  // The controller is idle again; the face stays about 5.1 s, then fades out and drops its card.
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_TRUE(view->slot().is_empty());
  // The toast has its own, shorter life and is gone while the error face is still up.
  advance(2600ms);
  EXPECT_TRUE(surface->open("toast").empty());
  advance(2495ms);  // 6 fade-in steps of 16 ms, then 5 s
  EXPECT_TRUE(state().pending_card.has_value());
  // 2600 + 2495 + 1 = 5096 ms, which is 6 × 16 ms of fade-in plus the 5000 ms hold. The card goes
  // at that moment, before the fade-out ends.
  advance(1ms);
  EXPECT_FALSE(state().pending_card.has_value());
  // Leaves time for the fade-out, after which the capsule is hidden and the cancel key is given
  // back.
  advance(1s);
  EXPECT_FALSE(state().pending_card.has_value());
  EXPECT_TRUE(std::holds_alternative<hud::PhaseHidden>(state().capsule_phase));
  EXPECT_EQ(state().capture_phase, CapturePhase::None);
  EXPECT_FALSE(escape_registered());
}

TEST_F(HudTest, TooLittleVoiceCancelsSilentlyAndEnoughIsProcessed) {
  create_view();
  struct Case {
    base::Duration stop_after;
    float voiced;
    bool processed;
  };
  // One level sample every 533 samples: eight by 280 ms, nine by 310 ms.
  const Case cases[] = {{280ms, 264.0f, false}, {310ms, 297.0f, true}};
  std::size_t connection = 0;
  for (const auto& c : cases) {
    start_recording();
    advance(c.stop_after);
    EXPECT_FLOAT_EQ(state().voiced_ms, c.voiced);
    send(AppCommand::ToggleDictation);
    if (c.processed) {
      EXPECT_EQ(state().capture_phase, CapturePhase::Stopping);
      advance(270ms);
      EXPECT_EQ(state().busy, BusyState::Processing);
      // Each take opens its own connection, so the index picks the messages of this case and not
      // those of the one before.
      EXPECT_TRUE(wait_for_text("\"type\":\"stop\"", connection));
    } else {
      EXPECT_EQ(state().busy, BusyState::Idle);
      EXPECT_TRUE(view->slot().is_empty());
      EXPECT_EQ(launched_containing("cue-stop"), 0);
      EXPECT_TRUE(wait_for_text("\"type\":\"cancel\"", connection));
      // Lets the capsule leave before the next take starts.
      advance(1s);
    }
    ++connection;
  }
  // The short take stores nothing, and the long one is still processing well before its watchdog,
  // so neither has a row yet.
  EXPECT_TRUE(rows().empty());
}

TEST_F(HudTest, CancelKeepsTheRecordingAndOffersUndo) {
  create_view();
  start_recording();
  advance(2s);
  // Two seconds make about twenty chunks; nineteen is enough to show that audio reached the
  // session.
  ASSERT_TRUE(wait_for_frames(19));
  send(AppCommand::Cancel);

  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, history::EntryStatus::Cancelled);
  EXPECT_EQ(all[0].audio_ms, 2000);  // no tail on a cancel
  ASSERT_TRUE(all[0].audio_path.has_value());
  EXPECT_TRUE(std::filesystem::exists(*all[0].audio_path));
  EXPECT_TRUE(wait_for_text("\"type\":\"cancel\""));

  const auto* face = std::get_if<hud::PhaseCancelled>(&state().capsule_phase);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->label, "Cancelled");
  EXPECT_EQ(face->entry, all[0].id);
  EXPECT_TRUE(face->trace.has_value());
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_FALSE(escape_registered());
  // The face ignores the mouse at first, so a click can't hit Undo until the trace has gone.
  EXPECT_TRUE(surface->ignores_mouse);
  // Kept for the end of the test, where an undo is sent with the key of a face that is no longer
  // shown.
  const hud::PhaseKey key = capsule_key();

  // The change comes exactly 350 ms after the cancel: the trace is dropped and the mouse is
  // accepted in the same step.
  advance(349ms);
  EXPECT_TRUE(surface->ignores_mouse);
  advance(1ms);
  EXPECT_FALSE(surface->ignores_mouse);
  EXPECT_FALSE(std::get<hud::PhaseCancelled>(state().capsule_phase).trace.has_value());

  // A change of face raises this counter, so an equal value means the Cancelled face was neither
  // replaced nor shown again.
  const auto keys = state().phase_keys;
  advance(4999ms);
  EXPECT_EQ(state().phase_keys, keys);
  advance(1ms);  // 5.35 s after the cancel the face leaves
  EXPECT_EQ(state().phase_keys, keys + 1);
  advance(1s);
  EXPECT_TRUE(std::holds_alternative<hud::PhaseHidden>(state().capsule_phase));
  // Both the key and the row id were valid once. The face has gone, so the event must not open a
  // take for the row, which still exists.
  view->on_capsule_event(hud::CapsuleEvent::undo_cancel(key, all[0].id));
  EXPECT_TRUE(view->slot().is_empty()) << "the undo of a face that has gone does nothing";
}

TEST_F(SilentHudTest, CancelWithoutVoiceLeavesNoTrace) {
  create_view();
  start_recording();
  advance(1s);
  EXPECT_EQ(state().voiced_ms, 0.0f);
  send(AppCommand::Cancel);
  EXPECT_TRUE(rows().empty());
  // Without voice there is nothing to undo, so the capsule goes straight to Leaving instead of
  // showing the Cancelled face.
  EXPECT_FALSE(std::holds_alternative<hud::PhaseCancelled>(state().capsule_phase));
  EXPECT_EQ(state().capture_phase, CapturePhase::Leaving);
  EXPECT_TRUE(wait_for_text("\"type\":\"cancel\""));
  advance(1s);
  EXPECT_TRUE(std::holds_alternative<hud::PhaseHidden>(state().capsule_phase));
}

TEST_F(HudTest, CancelWhileProcessingLeavesTheWatchdogWithoutEffect) {
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  send(AppCommand::ToggleDictation);
  advance(270ms);
  ASSERT_EQ(state().busy, BusyState::Processing);
  send(AppCommand::Cancel);
  EXPECT_TRUE(wait_for_text("\"type\":\"cancel\""));

  // Runs well past the 50 s deadline. A watchdog that survived the cancel would log its line and
  // could turn the row into an error or add a second one.
  advance(60s);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, history::EntryStatus::Cancelled);
  EXPECT_EQ(all[0].audio_ms, 1270);  // fixed at the stop
  EXPECT_TRUE(logged("watchdog: no terminal event 50s after stop → reset").empty());
}

// The 400 ms mute must not fire during the tail: the stop has already unmuted, and nothing
// after the stop would unmute again.
TEST_F(HudTest, OutputIsNeverLeftMutedByAStopBeforeTheMute) {
  create_view();
  start_recording();
  // 350 ms is enough voice to be kept (ten samples, 330 ms) but is still before the mute at 400
  // ms. A shorter take would be cancelled and never reach the tail.
  advance(350ms);
  ASSERT_GE(state().voiced_ms, 280.0f);
  send(AppCommand::ToggleDictation);
  ASSERT_EQ(state().capture_phase, CapturePhase::Stopping);
  advance(100ms);  // the mute timer's moment, inside the tail
  // The clock is now at 750 ms, past the end of the tail at 350 + 270 = 620 ms.
  advance(300ms);
  EXPECT_EQ(state().busy, BusyState::Processing);
  // The single false is the stop's own unmute. A true after it would leave the output muted with
  // nothing to undo it.
  EXPECT_EQ(mute_calls(), (std::vector<bool>{false}));
  // Accepts both "never set" and "set to false", because the simulated state is optional.
  EXPECT_NE(os::sim::processes().output_muted(), std::optional<bool>(true));
}

// A Confirm click painted during the tail but delivered once processing began must not stop
// the take again: no second stop cue, tail or watchdog, and no new processing start.
TEST_F(HudTest, StaleConfirmCannotStopATakeTwice) {
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  // The same key is used for each click below, as a click painted on the live face would carry it
  // whenever it is delivered.
  const hud::PhaseKey key = capsule_key();
  view->on_capsule_event(hud::CapsuleEvent::confirm(key));
  ASSERT_EQ(state().capture_phase, CapturePhase::Stopping);
  view->on_capsule_event(hud::CapsuleEvent::confirm(key));  // during the tail
  advance(270ms);
  ASSERT_EQ(state().capture_phase, CapturePhase::Processing);
  // Noted before the late click: a second stop would restart the processing time and its
  // prediction even if the phase looked the same.
  const auto processing_started = state().processing_started;
  const auto predicted = state().predicted_ms;

  view->on_capsule_event(hud::CapsuleEvent::confirm(key));
  run();
  EXPECT_EQ(state().capture_phase, CapturePhase::Processing);
  EXPECT_EQ(state().processing_started, processing_started);
  EXPECT_EQ(state().predicted_ms, predicted);
  EXPECT_EQ(launched_containing("cue-stop"), 1);

  // Past the one deadline. A second watchdog or a second stored result would show up as another
  // log line or row.
  advance(50s);
  EXPECT_EQ(logged("watchdog: no terminal event 50s after stop → reset").size(), 1u);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_FALSE(rows()[0].transcribe_ms.has_value());
}

TEST_F(HudTest, TokenExpiringWithinSixtySecondsIsRefreshedFirst) {
  struct Case {
    std::uint64_t expires_in;
    bool refresh;
  };
  // The limit is inclusive: 60 s left refreshes, 61 s doesn't. The refreshing case runs first, so
  // the second one shows that the count of refreshes stays at 1.
  for (const Case c : {Case{60, true}, Case{61, false}}) {
    if (!view) create_view();
    set_token("live-token", c.expires_in);
    send(AppCommand::ToggleDictation);
    if (!c.refresh) {
      EXPECT_EQ(state().busy, BusyState::Recording);
      background.run_all();  // the context follow-ups only
      EXPECT_EQ(account->refreshes, 1);
      continue;
    }
    // While the token is refreshed the controller is still Idle and the pending start lives in
    // preflight. Escape is registered already, so the wait can be cancelled.
    EXPECT_EQ(state().busy, BusyState::Idle);
    ASSERT_TRUE(state().preflight.has_value());
    EXPECT_TRUE(escape_registered());
    // The refresh is the only job queued; the take's context follow-up is not there until the take
    // has started.
    EXPECT_EQ(background.run_all(), 1u);
    run();
    EXPECT_EQ(account->refreshes, 1);
    EXPECT_EQ(state().busy, BusyState::Recording);
    EXPECT_FALSE(state().preflight.has_value());
    // The new token must be both stored and used in the start message, not just one of the two.
    EXPECT_EQ(auth.borrow()->access_token(), std::optional<std::string>("fresh-token"));
    ASSERT_TRUE(wait_for_text("fresh-token"));
    send(AppCommand::Cancel);  // silent cancel: too little voice
    EXPECT_EQ(state().busy, BusyState::Idle);
  }
}

TEST_F(HudTest, EscapeDuringTheRefreshStartsNothing) {
  create_view();
  set_token("old", 10);
  send(AppCommand::ToggleDictation);
  ASSERT_TRUE(state().preflight.has_value());
  send(AppCommand::Cancel);
  EXPECT_FALSE(state().preflight.has_value());
  EXPECT_TRUE(view->slot().is_empty());
  EXPECT_FALSE(escape_registered());
  // The refresh is already queued and still runs after the cancel. Its result must be dropped: no
  // session, no connection, and the old token stays.
  background.run_all();
  run();
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_FALSE(view->has_session());
  EXPECT_TRUE(connections().empty());
  EXPECT_EQ(auth.borrow()->access_token(), std::optional<std::string>("old"));
}

// The microphone starts at the press, before the screen is read and while the take waits for its
// token, so the speech from the press on is in the take; the audio waits for the session, which
// gets it once the token is in. A take dropped before it starts stops the microphone with it; a
// stop pressed before it starts stops it once it records.
TEST_F(HudTest, TheMicrophoneRecordsFromThePressWhileTheStartWaits) {
  create_view();
  std::optional<int> streams_at_read;
  // Notes how many streams were open at the moment the screen is read, which shows the order of
  // the two steps and not just that both happened.
  focus->on_read = [&] { streams_at_read = mic->streams_opened(); };

  set_token("old", 10);
  // The test compares against this count instead of assuming that no stream was opened before the
  // press.
  const int streams = mic->streams_opened();
  send(AppCommand::ToggleDictation);
  EXPECT_EQ(streams_at_read, streams + 1) << "the screen was read before the microphone started";
  ASSERT_TRUE(state().preflight.has_value());
  EXPECT_TRUE(view->has_recorder());
  // The person speaks while the token is refreshed: half a second, more than three chunks of
  // 100 ms.
  advance(500ms);
  // No connection may be opened before the token is in, so the audio so far is held on this side.
  EXPECT_TRUE(connections().empty());
  EXPECT_EQ(background.run_all(), 1u);
  run();
  EXPECT_EQ(state().busy, BusyState::Recording);
  EXPECT_EQ(mic->streams_opened(), streams + 1) << "the take opened the microphone again";
  // These chunks can only be the held audio, because the clock hasn't moved since the session
  // started.
  ASSERT_TRUE(wait_for_frames(3)) << "the speech from before the session started is lost";
  send(AppCommand::Cancel);
  EXPECT_EQ(state().busy, BusyState::Idle);

  set_token("old", 10);
  send(AppCommand::ToggleDictation);
  ASSERT_TRUE(state().preflight.has_value());
  EXPECT_TRUE(view->has_recorder());
  send(AppCommand::Cancel);
  EXPECT_FALSE(state().preflight.has_value());
  // A cancel during the wait has to release the microphone too, since it was opened at the press.
  EXPECT_FALSE(view->has_recorder());
  background.run_all();
  run();
  EXPECT_FALSE(view->has_session());
  // The one connection is from the first take; the cancelled one must not add another when its
  // refresh completes.
  EXPECT_EQ(connections().size(), 1u);

  // A second press while the token is refreshed is the person's stop: it comes once the take
  // records, and the voice heard since the press counts, so it is no take too short to keep.
  set_token("old", 10);
  send(AppCommand::ToggleDictation);
  advance(1s);
  send(AppCommand::ToggleDictation);
  // The second press must not drop the pending start, as Cancel would; it is remembered until the
  // take records.
  ASSERT_TRUE(state().preflight.has_value());
  EXPECT_EQ(background.run_all(), 1u);
  run();
  // The start and the remembered stop are both handled here, so the take is already in its tail.
  // The voice of the second before the token counts towards the 280 ms.
  EXPECT_EQ(state().capture_phase, CapturePhase::Stopping)
      << "the stop was lost, or the take was cancelled as too short";
  EXPECT_GE(state().voiced_ms, 280.0f);
}

TEST_F(HudTest, FailedRefreshesBeforeAStart) {
  struct Case {
    auth::RefreshOutcome outcome;
    std::vector<std::string> windows;
    bool signed_in_after;
    std::optional<feedback::FeedbackKind> feedback;
  };
  const Case cases[] = {
      {auth::SignInNeeded{}, {"login"}, false, std::nullopt},
      {auth::RefreshFailed{"offline"}, {}, true, feedback::FeedbackKind::AuthNetwork},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, so what the previous case left has to be reset here.
    windows->opened.clear();
    // SignInNeeded signs the account out, so the next case has to sign in again, and the
    // configured e-mail is set along with it.
    if (!auth.borrow()->signed_in()) {
      auth.borrow_mut()->sign_in("x", 10, "user@example.com");
      config.borrow_mut()->account_email = "user@example.com";
    }
    set_token("old", 10);
    account->outcome = c.outcome;
    if (!view) create_view();
    send(AppCommand::ToggleDictation);
    background.run_all();
    run();
    EXPECT_EQ(state().busy, BusyState::Idle);
    EXPECT_FALSE(state().preflight.has_value());
    EXPECT_TRUE(view->slot().is_empty());
    EXPECT_EQ(windows->opened, c.windows);
    EXPECT_EQ(auth.borrow()->signed_in(), c.signed_in_after);
    if (!c.feedback) {
      EXPECT_FALSE(state().pending_card.has_value());
    } else {
      // The card carries the reason given by the refresh, and the same reason is in the log line.
      EXPECT_EQ(state().pending_card, feedback::card_spec(*c.feedback, std::nullopt, "offline"));
      EXPECT_EQ(logged("token refresh failed: offline").size(), 1u);
    }
  }
  // Neither outcome may lead to a session, whatever window or card it shows.
  EXPECT_TRUE(connections().empty());
}

TEST_F(HudTest, MicrophonePermissionIsAskedForAndTheTriggerResent) {
  os::sim::privacy().set_microphone_status(0);
  create_view();
  send(AppCommand::ToggleDictation);
  // A take number is given only once a take really opens, so waiting for the permission leaves the
  // counter at 0.
  EXPECT_EQ(state().take_counter, 0u);
  EXPECT_EQ(os::sim::privacy().microphone_requests(), 1);
  EXPECT_EQ(logged("microphone permission undetermined; requesting before recording").size(), 1u);
  ASSERT_TRUE(os::sim::privacy().answer_microphone_prompt(true));
  // The trigger comes back as a new command after the prompt is answered, so the test polls for
  // the take instead of expecting it at once.
  EXPECT_TRUE(wait_until([&] { return state().busy == BusyState::Recording; }));
  EXPECT_EQ(state().take_counter, 1u);
}

TEST_F(HudTest, DeniedMicrophoneShowsItsCardAndOpensNoTake) {
  os::sim::privacy().set_microphone_status(2);
  create_view();
  send(AppCommand::ToggleDictation);
  EXPECT_EQ(state().take_counter, 0u);
  EXPECT_EQ(state().pending_card,
            feedback::card_spec(feedback::FeedbackKind::MicDenied, std::nullopt));
  // The denial is shown on the capsule although no take was ever opened.
  EXPECT_TRUE(std::holds_alternative<hud::PhaseErrorFace>(state().capsule_phase));
  EXPECT_EQ(logged("microphone permission denied; not recording").size(), 1u);
}

TEST_F(HudTest, NotSignedInOpensTheLoginWindowInstead) {
  auth.borrow_mut()->clear();
  create_view();
  send(AppCommand::ToggleDictation);
  EXPECT_EQ(state().take_counter, 0u);
  EXPECT_EQ(windows->opened, (std::vector<std::string>{"login"}));
  // The focus is read on the press even though the missing account then stops the start.
  EXPECT_EQ(focus->reads, 1);
  EXPECT_EQ(logged("not signed in; opening login before dictation").size(), 1u);
}

TEST_F(HudTest, AnAccountChangeEndsTheTakeAtTheNextSample) {
  create_view();
  start_recording();
  advance(500ms);
  auth.borrow_mut()->clear();  // signed out from the menu
  // Level samples come about every 33 ms, so 100 ms is sure to include the next one, where the
  // change is noticed.
  advance(100ms);
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_TRUE(view->slot().is_empty());
  EXPECT_FALSE(view->has_session());
  EXPECT_TRUE(wait_for_text("\"type\":\"cancel\""));
  // Past the watchdog's deadline: the dropped take must leave no late row, card or panel for an
  // account that has gone.
  advance(60s);
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(state().pending_card.has_value());
  EXPECT_TRUE(surface->open("card").empty());
}

TEST_F(HudTest, ContextFollowUpReachesTheSessionOnlyWhileRecording) {
  create_view();
  start_recording();
  // The start leaves one background job, which reads more context; its text reaches the session
  // because the take is still recording.
  ASSERT_EQ(background.run_all(), 1u);
  run();
  EXPECT_TRUE(wait_for_text("Shopping list"));

  advance(1s);
  send(AppCommand::ToggleDictation);
  advance(270ms);
  // Ends the first take so that a new one can start. Its follow-up has already run, so the one job
  // found below belongs to the second take.
  send(AppCommand::Cancel);
  start_recording();
  send(AppCommand::Cancel);  // too little voice: the take is gone before its follow-up
  ASSERT_EQ(background.run_all(), 1u);
  run();
  EXPECT_EQ(logged("dictation context follow-up dropped: recording already ended").size(), 1u);
}

TEST_F(SilentHudTest, TheFirstThreeDictationsShowTheHint) {
  // Hold-to-talk decides the wording of the hint, which has to speak of releasing the key.
  config.borrow_mut()->hold_to_talk = true;
  create_view();
  // One start more than the limit, to show that the fourth opens no hint.
  for (int i = 0; i < 4; ++i) {
    start_recording();
    send(AppCommand::Cancel);
  }
  std::vector<std::string> hints;
  // opened lists the panels ever opened, while open() gives only those still up, so both the
  // number of hints and their removal can be checked.
  for (const auto& p : surface->opened) {
    if (p.kind == "hint") hints.push_back(p.text);
  }
  ASSERT_EQ(hints.size(), 3u);
  EXPECT_EQ(hints[0], "Release to finish");
  EXPECT_TRUE(surface->open("hint").empty()) << "every cancel hides the hint";
  EXPECT_EQ(config.borrow()->recording_hint_count, 3u);
  // Loads the configuration afresh, so the count must have been saved and not only changed in
  // memory.
  EXPECT_EQ(config::Config::load().recording_hint_count, 3u);
}

TEST_F(SilentHudTest, FadesRunFromTheAlphaReached) {
  create_view();
  start_recording();
  advance(96ms);  // six fade-in steps
  // The fade-in takes 400 ms in steps of 16 ms: 96 / 400 = 0.24.
  EXPECT_FLOAT_EQ(surface->alpha_, 0.24f);
  send(AppCommand::Cancel);
  EXPECT_TRUE(surface->ignores_mouse);
  advance(16ms);
  // The fade-out takes 380 ms and scales the alpha it starts from: 0.24 × (1 − 16 / 380) ≈ 0.23.
  // Starting from 1 would make the capsule flare up on a quick cancel.
  EXPECT_FLOAT_EQ(surface->alpha_, 0.24f * (1.0f - 16.0f / 380.0f));
  // 24 steps make 384 ms, the first step at or past 380 ms; 23 steps would stop at 368 ms with
  // some alpha left.
  advance(23 * 16ms);
  // The last step reaches 0; the completion then hides the capsule and restores its alpha.
  EXPECT_EQ(surface->alphas[surface->alphas.size() - 2], 0.0f);
  EXPECT_TRUE(std::holds_alternative<hud::PhaseHidden>(state().capsule_phase));
  EXPECT_EQ(surface->calls.back(), "order out");
  EXPECT_EQ(surface->alpha_, 1.0f);

  start_recording();
  // Counted after the start, so the 0 written when the capsule is revealed is left out and only
  // the 400 / 16 = 25 fade-in steps remain.
  const std::size_t before = surface->alphas.size();
  advance(400ms);
  EXPECT_EQ(surface->alphas.size() - before, 25u);
  EXPECT_EQ(surface->alpha_, 1.0f);
}

}  // namespace
}  // namespace tq::test

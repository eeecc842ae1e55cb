/*
 * Drives the retry of a stored history row through a real view, a scripted recognition peer and
 * test doubles for focus, paste, account and windows. A retry that is accepted takes the view's
 * slot under an attempt number, refreshes the token if it is running out, replays the audio over a
 * new connection, then pastes or copies the text and rewrites the row. A refused one leaves the
 * slot as it was and shows a card, opens the login window or does nothing visible. Effects that
 * depend on the peer are awaited with wait_until before they are checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "hud/hud_fixture.h"
#include "i18n/i18n.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using feedback::FeedbackKind;
using hud::BusyState;
using hud::CapturePhase;

// Starts each test with an editable focus, the case in which a result is pasted;
// TheResultByFocusAndText overrides the focus class per case.
class RetryTest : public HudTest {
 protected:
  RetryTest() {
    focus->snapshot.focus_class = hud::FocusClass::Editable;
    focus->snapshot.pid = 77;
  }

  // Comparing the whole list with one expected text also proves that no second window of that kind
  // is open.
  std::vector<std::string> open_texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& p : surface->open(kind)) out.push_back(p.text);
    return out;
  }
};

TEST_F(RetryTest, RefusedRetries) {
  // A row fills either face or windows: the refusal shows that card or opens those windows. The
  // windows list is compared when it is empty too, so a refusal with a card must not open the
  // login window as well.
  struct Case {
    const char* name;
    history::EntryKind kind;
    RowAudio audio;
    std::optional<std::string> original;
    std::optional<std::string> target;
    bool signed_in;
    std::optional<FeedbackKind> face;
    std::vector<std::string> windows;
  };
  using K = history::EntryKind;
  // Blank text counts as missing: the correction has two spaces as its original and is refused
  // like the translation that has no target. Dictation needs neither, so its rows are refused for
  // other reasons.
  const Case cases[] = {
      {"no stored audio",
       K::Dictation,
       RowAudio::None,
       {},
       {},
       true,
       FeedbackKind::NoLocalAudio,
       {}},
      {"correction without its text",
       K::Correction,
       RowAudio::Stored,
       "  ",
       {},
       true,
       FeedbackKind::RetryContextMissing,
       {}},
      {"translation without its target",
       K::Translate,
       RowAudio::Stored,
       {},
       {},
       true,
       FeedbackKind::RetryContextMissing,
       {}},
      {"not signed in", K::Dictation, RowAudio::Stored, {}, {}, false, std::nullopt, {"login"}},
      {"recording gone",
       K::Dictation,
       RowAudio::Missing,
       {},
       {},
       true,
       FeedbackKind::AudioMissing,
       {}},
  };
  create_view();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows->opened.clear();
    if (!c.signed_in) auth.borrow_mut()->clear();
    const std::int64_t id = stored_row(c.kind, c.audio, c.original, c.target);
    send(AppCommand::retry_history(id));
    EXPECT_EQ(sessions->replays, 0);
    EXPECT_TRUE(view->slot().is_empty());
    EXPECT_EQ(windows->opened, c.windows);
    if (c.face) {
      EXPECT_EQ(state().pending_card, feedback::card_spec(*c.face, std::nullopt));
      EXPECT_TRUE(std::holds_alternative<hud::PhaseErrorFace>(state().capsule_phase));
    } else {
      EXPECT_FALSE(state().pending_card.has_value());
    }
    // The view lives through all the cases, and the signed-out one, which expects no pending card,
    // comes right after a case that leaves one.
    advance(6s);
    // The sign-in is shared too: the last case counts as signed in, so what was cleared for the
    // case before it has to be put back.
    if (!c.signed_in) auth.borrow_mut()->sign_in("live-token", 3600, "user@example.com");
  }
}

// A row id that does not exist ends without a card and without an attempt in the slot. During a
// live take the refusal is only logged, and the take must still hold the slot afterwards.
TEST_F(RetryTest, IgnoredWhileATakeRunsAndSilentForAMissingRow) {
  const std::int64_t id = stored_row(history::EntryKind::Dictation, RowAudio::Stored);
  create_view();
  send(AppCommand::retry_history(id + 100));
  EXPECT_FALSE(state().pending_card.has_value());
  EXPECT_TRUE(view->slot().is_empty());

  start_recording();
  send(AppCommand::retry_history(id));
  EXPECT_EQ(
      logged("retry " + std::to_string(id) + ": ignored while a live session is active").size(),
      1u);
  EXPECT_EQ(sessions->replays, 0);
  EXPECT_TRUE(view->slot().live_take().has_value());
}

TEST_F(RetryTest, ATokenThatRunsOutIsRefreshedFirst) {
  const std::int64_t id = stored_row(history::EntryKind::Dictation, RowAudio::Stored);
  peer->set_default_script(peers::final_on_stop("Again.", "en"));
  pastes->outcome = hud::PasteOutcome::Ok;
  create_view();
  // This lifetime is short enough that the retry renews the token before it replays anything.
  set_token("old", 10);
  send(AppCommand::retry_history(id));
  ASSERT_TRUE(view->slot().retry_attempt().has_value());
  EXPECT_EQ(state().capture_phase, CapturePhase::Processing) << "shown at once, while refreshing";
  EXPECT_EQ(sessions->replays, 0);
  // The refresh is the one job queued in the background. Running it by hand lets the checks above
  // see the state in between: the slot taken, Processing shown and no replay yet.
  ASSERT_EQ(background.run_all(), 1u);
  run();
  EXPECT_EQ(account->refreshes, 1);
  EXPECT_EQ(auth.borrow()->access_token(), std::optional<std::string>("fresh-token"));
  ASSERT_TRUE(wait_for_text("fresh-token"));
  ASSERT_TRUE(wait_until([&] { return row(id)->status == history::EntryStatus::Ok; }));
  run();
  ASSERT_EQ(pastes->pastes.size(), 1u);
  EXPECT_EQ(pastes->pastes[0].text, "Again.");
}

// The attempt already holds the slot when the refresh fails, so it has to give it up again. The
// card carries the row id and the reason.
TEST_F(RetryTest, AFailedTokenRefreshShowsTheRetryFailedFace) {
  const std::int64_t id = stored_row(history::EntryKind::Dictation, RowAudio::Stored);
  set_token("old", 10);
  account->outcome = auth::RefreshFailed{"offline"};
  create_view();
  send(AppCommand::retry_history(id));
  background.run_all();
  run();
  EXPECT_TRUE(view->slot().is_empty());
  EXPECT_EQ(state().pending_card,
            feedback::card_spec(FeedbackKind::RetryFailed, id, std::string("offline")));
  EXPECT_EQ(logged("retry token refresh failed: offline").size(), 1u);
}

TEST_F(RetryTest, TheResultByFocusAndText) {
  // The paste field is what the paste double is set to report; it is empty in the rows where no
  // paste may be tried, which the empty pasted list checks.
  struct Case {
    const char* name;
    std::string text;
    hud::FocusClass focus;
    std::optional<hud::PasteOutcome> paste;
    std::vector<std::string> pasted;
    std::vector<std::string> copied;
    std::vector<std::string> toasts;
    history::EntryStatus status;
  };
  const std::string ok = i18n::text("toast.retry_ok");
  // A failed paste still appears under pasted, since the attempt is recorded, and its text is then
  // copied with a toast; the row is Ok all the same, because the recognition succeeded. Two spaces
  // count as blank: nothing is pasted or copied and the status is Empty, yet cleaned_text keeps
  // the spaces.
  const Case cases[] = {
      {"pasted",
       "Again.",
       hud::FocusClass::Editable,
       hud::PasteOutcome::Ok,
       {"Again."},
       {},
       {},
       history::EntryStatus::Ok},
      {"paste failed",
       "Again.",
       hud::FocusClass::InsertOnly,
       hud::PasteOutcome::Failed,
       {"Again."},
       {"Again."},
       {ok},
       history::EntryStatus::Ok},
      {"not editable",
       "Again.",
       hud::FocusClass::NotEditable,
       std::nullopt,
       {},
       {"Again."},
       {ok},
       history::EntryStatus::Ok},
      {"blank",
       "  ",
       hud::FocusClass::Editable,
       std::nullopt,
       {},
       {},
       {i18n::text("toast.retry_empty")},
       history::EntryStatus::Empty},
  };
  create_view();
  // The connections of earlier cases stay in the list, so each case waits for one more than were
  // seen before: the third enters with 2 here and needs a size of 3.
  std::size_t connection = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    focus->snapshot.focus_class = c.focus;
    pastes->pastes.clear();
    pastes->copies.clear();
    pastes->outcome = c.paste;
    peer->set_default_script(peers::final_on_stop(c.text, "en"));
    const std::int64_t id = stored_row(history::EntryKind::Dictation, RowAudio::Stored);
    send(AppCommand::retry_history(id));
    ASSERT_TRUE(wait_until([&, connection] { return connections().size() > connection; }));
    ++connection;
    ASSERT_TRUE(wait_until([&] { return view->slot().is_empty(); }));
    run();
    std::vector<std::string> pasted;
    for (const auto& p : pastes->pastes) pasted.push_back(p.text);
    EXPECT_EQ(pasted, c.pasted);
    EXPECT_EQ(pastes->copies, c.copied);
    EXPECT_EQ(open_texts("toast"), c.toasts);
    EXPECT_EQ(row(id)->status, c.status);
    EXPECT_EQ(row(id)->cleaned_text, c.text);
    EXPECT_EQ(state().busy, BusyState::Idle);
    advance(3s);
    EXPECT_TRUE(std::holds_alternative<hud::PhaseHidden>(state().capsule_phase));
  }
}

// The keystroke waits on neither the history file nor the History page's refresh: a retried
// result is written to its row once the paste reports, whatever it reports, and a controller
// that goes while the paste is still out writes it as it goes.
TEST_F(RetryTest, AFailedReplayKeepsTheRowAndOffersTheRetryAgain) {
  const std::int64_t id = stored_row(history::EntryKind::Dictation, RowAudio::Stored);
  // No frame gets an answer, so the error sent on the upgrade is all the server says, however much
  // audio has gone out.
  peers::Script script;
  script.respond = [](const peers::StreamConnection&, const peers::ClientFrame&) {
    return std::vector<peers::Action>{};
  };
  script.on_upgrade = {peers::Action::text(peers::msg::error("asr_failed", "down"))};
  peer->push_script(script);
  create_view();
  send(AppCommand::retry_history(id));
  ASSERT_TRUE(wait_until([&] { return view->slot().is_empty(); }));
  EXPECT_EQ(row(id)->status, history::EntryStatus::Error);
  // The card gets the row id and the server's message but not the error code, which goes to the
  // log line only.
  EXPECT_EQ(state().pending_card,
            feedback::card_spec(FeedbackKind::RetryFailed, id, std::string("down")));
  EXPECT_EQ(logged("retry failed [asr_failed]: down").size(), 1u);
}

// A cancelled take leaves a row, and undoing the cancel is a retry of that row: it is rewritten
// from Cancelled to Ok.
TEST_F(RetryTest, TheUndoOfACancelRetriesTheTake) {
  peer->set_default_script(peers::final_on_stop("Not cancelled after all.", "en"));
  pastes->outcome = hud::PasteOutcome::Ok;
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  send(AppCommand::Cancel);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].status, history::EntryStatus::Cancelled);
  // Read while the cancelled face is showing, because the undo event below names both this face
  // and the row.
  const hud::PhaseKey face = capsule_key();
  advance(350ms);  // undo is offered once the trace is released

  view->on_capsule_event(hud::CapsuleEvent::undo_cancel(face, all[0].id));
  run();
  ASSERT_TRUE(view->slot().retry_attempt().has_value());
  // The key pairs the retry kind with the attempt number. A retry shows Processing while busy
  // stays Idle, unlike a live take.
  EXPECT_EQ(capsule_key(), (hud::PhaseKey{hud::kKeyRetry, *view->slot().retry_attempt()}));
  EXPECT_EQ(state().capture_phase, CapturePhase::Processing);
  EXPECT_EQ(state().busy, BusyState::Idle);
  ASSERT_TRUE(wait_until([&] { return rows()[0].status == history::EntryStatus::Ok; }));
  run();
  EXPECT_EQ(rows()[0].cleaned_text, "Not cancelled after all.");
  ASSERT_EQ(pastes->pastes.size(), 1u);
}

// Attempt numbers tell the two retries apart: the second gets a new one, and a late reply to the
// first must change neither row, capsule nor pastes.
TEST_F(RetryTest, ASecondRetryOfTheSameRowTakesOverTheFirst) {
  const std::int64_t id = stored_row(history::EntryKind::Dictation, RowAudio::Stored);
  // The first replay hears nothing back until the test says so.
  peers::Script quiet;
  quiet.respond = [](const peers::StreamConnection&, const peers::ClientFrame&) {
    return std::vector<peers::Action>{};
  };
  peer->push_script(quiet);
  peer->set_default_script(peers::final_on_stop("Second.", "en"));
  pastes->outcome = hud::PasteOutcome::Ok;
  create_view();
  send(AppCommand::retry_history(id));
  const auto first = *view->slot().retry_attempt();
  // The first connection has to use up the quiet script before the second retry starts; otherwise
  // the second could be given it and never finish.
  ASSERT_TRUE(wait_until([&] { return !connections().empty(); }));
  send(AppCommand::retry_history(id));
  ASSERT_NE(*view->slot().retry_attempt(), first);
  ASSERT_TRUE(wait_until([&] { return row(id)->status == history::EntryStatus::Ok; }));
  run();
  advance(1s);
  const auto keys = state().phase_keys;

  peer->act(0, {peers::Action::text(peers::msg::final_result("First.", "en"))});
  // The predicate never holds, so this spends the full 300 ms letting the late reply arrive. The
  // checks after it are for things that must not happen, which cannot be awaited.
  wait_until([] { return false; }, 300ms);
  EXPECT_EQ(row(id)->cleaned_text, "Second.");
  EXPECT_EQ(state().phase_keys, keys) << "the older attempt leaves the capsule alone";
  EXPECT_EQ(pastes->pastes.size(), 1u);
}

}  // namespace
}  // namespace tq::test

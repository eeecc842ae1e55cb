#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "hud/hud_fixture.h"
#include "i18n/i18n.h"
#include "os/sim/accessibility.h"
#include "os/sim/blocking_clock.h"
#include "os/sim/input_sources.h"
#include "os/sim/keyboard.h"
#include "os/sim/pasteboard.h"
#include "os/sim/synthetic_events.h"
#include "os/sim/text_field.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "session/audio_store.h"
#include "system/focus.h"
#include "system/insertion.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using feedback::FeedbackKind;
using hud::BusyState;
using hud::CapturePhase;

// The process id shared by the focus snapshots and the launched application, so that a recorded
// range and a focus log line can be checked against the same number.
constexpr int kResultsApp = 4242;

// An empty selection at offset 0, so a pasted text of nine characters is expected to occupy the
// range 0 to 9.
hud::FocusSnapshot editable_focus() {
  hud::FocusSnapshot f;
  f.focus_class = hud::FocusClass::Editable;
  f.pid = kResultsApp;
  f.bundle_id = "com.example.notes";
  f.role = "AXTextArea";
  f.selected_range = std::pair<std::int64_t, std::int64_t>{0, 0};
  return f;
}

// Leaves focus_class at its default, which the routes treat as not editable. The pid and role are
// filled in because the expected log line of the copied-card route quotes both.
hud::FocusSnapshot not_editable_focus() {
  hud::FocusSnapshot f;
  f.pid = kResultsApp;
  f.role = "AXStaticText";
  return f;
}

// Shared ground for the result tests. The editable focus is set in the constructor, before a test
// creates its view; a test that needs another target overwrites the snapshot.
class ResultTest : public HudTest {
 protected:
  ResultTest() { focus->snapshot = editable_focus(); }

  // Waits until the take's terminal event has been handled.
  bool wait_for_end() {
    // Both conditions are needed: a lost connection clears the session while the person is still
    // recording, and the slot is still occupied then. A paste may still be out when this returns
    // true.
    return wait_until([&] { return view->slot().is_empty() && !view->has_session(); });
  }

  // Sends from the peer at once, outside its script. The connection index counts from 0, so a test
  // with a second take has to pass 1 to reach it.
  void say_to_peer(const std::string& text, std::size_t connection = 0) {
    peer->act(connection, {peers::Action::text(text)});
  }

  // Counts only entries logged under the HUD's own target, so the same message from another target
  // does not disturb an exact count.
  std::size_t hud_logged(const std::string& message) const {
    std::size_t n = 0;
    for (const auto& e : logged(message)) n += e.target == hud::kTarget;
    return n;
  }

  std::vector<std::string> open_texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& p : surface->open(kind)) out.push_back(p.text);
    return out;
  }
};

// The whole road of one dictation, on the simulated desktop with the real paste.
class WholeRoadTest : public ResultTest {
 protected:
  // The pending-restore slot and the simulated pasteboard outlive a single test, so both are put
  // into a known state here. The events take their time from the test's executor, which keeps the
  // paste in step with advance(). The text "mine" is what a successful paste has to put back.
  WholeRoadTest() {
    forget_pending_restore();
    insertion::ensure_messaging_timeout();
    os::sim::synthetic_events().set_clock([this] { return exec.now(); });
    target = os::sim::launch_text_app(kResultsApp, "com.example.notes", "Notes");
    os::sim::pasteboard().copy_text("mine");
    pastes.give(std::make_shared<hud::LiveInsertion>(exec, auth));
  }
  ~WholeRoadTest() override {
    // Gives timed work of the paste the chance to finish while the view still exists, since the
    // next line expects the clipboard lock to be free again.
    advance(30s);
    EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());
    // The view goes first, because a controller that is destroyed with a paste still out finishes
    // work of its own; the slot is emptied after that.
    view.reset();
    forget_pending_restore();
  }
  os::sim::TextApp target;
};

TEST_F(WholeRoadTest, OneDictationFromTheTriggerToTheTextInTheField) {
  peer->set_default_script(peers::final_on_stop("Buy milk.", "en"));
  create_view();

  start_recording();
  advance(1s);
  // Makes sure audio has really reached the peer before the stop, as the stored recording is later
  // compared with the bytes it received.
  ASSERT_TRUE(wait_for_frames(9));
  send(AppCommand::ToggleDictation);
  advance(270ms);
  // The stop message goes out after the 270 ms tail, not at the toggle. The script answers it with
  // the final text, so this wait comes before the one for the end.
  ASSERT_TRUE(wait_for_text("\"type\":\"stop\""));
  ASSERT_TRUE(wait_for_end());
  // The session is over but the paste is not: busy stays at Inserting until the target has read
  // the text.
  EXPECT_EQ(state().busy, BusyState::Inserting);

  advance(2s);  // the keystroke, the target's read and the restore
  EXPECT_EQ(target.field->text(), "Buy milk.");
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_TRUE(std::holds_alternative<hud::PhaseHidden>(state().capsule_phase));

  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, history::EntryStatus::Ok);
  EXPECT_EQ(all[0].cleaned_text, "Buy milk.");
  EXPECT_EQ(all[0].lang, "en");
  EXPECT_EQ(all[0].char_count, 9);
  // One second of recording plus the 270 ms tail that is still recorded after the toggle: 1000 +
  // 270 = 1270.
  EXPECT_EQ(all[0].audio_ms, 1270);
  EXPECT_TRUE(all[0].transcribe_ms.has_value());
  ASSERT_TRUE(all[0].audio_path.has_value());
  auto pcm = audio_store::read_pcm(*all[0].audio_path);
  ASSERT_TRUE(pcm.has_value());
  // The stored file holds exactly as many bytes as were sent over the connection, so neither side
  // lost the tail.
  EXPECT_EQ(pcm->size(), binary_bytes(connections()[0]));

  ASSERT_TRUE(state().last_result.has_value());
  EXPECT_TRUE(state().last_result->auto_inserted);
  EXPECT_EQ(state().last_result->text, "Buy milk.");
  // "Buy milk." has nine characters and went in at offset 0, which gives start 0 and end 9 in the
  // application that held the focus.
  EXPECT_EQ(state().last_result->range, (hud::RecordedRange{0, 9, kResultsApp}));
  EXPECT_TRUE(surface->open("card").empty());
}

// A paste is done once the application read its text after the keystroke. A text nobody read by
// the paste's horizon did not land: the take ends with the copied card, the pasteboard keeps the
// text for the person to paste, and their own text is parked for the next paste. An application
// still busy with the keystroke at the horizon is waited for: its late read is the paste, and no
// card tells the person to paste a text that then arrives as well.
TEST_F(WholeRoadTest, ThePasteEndsOnTheTargetsReadOrWithTheCopiedCardAtTheHorizon) {
  // A read_after of none means the field never reads, 0 ms that it reads at once, and a larger
  // value is a delay on the test's executor.
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> read_after;  // none: never
    bool landed;
    std::string field;
  };
  const Case cases[] = {
      {"reads at once", 0ms, true, "Buy milk."},
      {"never reads", std::nullopt, false, ""},
      {"reads after the horizon, busy until then", 6s, true, "Buy milk."},
  };
  const std::string copied_title = i18n::text("card.copied_title");
  peer->set_default_script(peers::final_on_stop("Buy milk.", "en"));
  create_view();
  // Log entries pile up over the loop, so the expected number of failure lines has to grow with
  // each failing case instead of being 1 each time.
  std::size_t failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One view and one field serve the whole table, so the parked clipboard text and the field's
    // content are cleared before each case.
    forget_pending_restore();
    target.field->set_text("");
    if (!c.read_after) {
      target.field->never_read_pasteboard();
    } else if (*c.read_after > 0ms) {
      target.field->read_pasteboard_after(exec, *c.read_after);
    } else {
      target.field->read_pasteboard_at_once();
    }
    // Keeps the count that the pasteboard returns for this copy. The paste's own write is the next
    // change, so if this copy returned 7, the parked backup must carry 8.
    const auto mine = os::sim::pasteboard().copy_text("mine");
    const std::size_t rows_before = rows().size();

    speak_and_stop();
    ASSERT_TRUE(wait_for_end());
    ASSERT_EQ(state().busy, BusyState::Inserting);
    advance(4s);
    // At the 4 s check only the immediate reader is done. The 6 s reader and the one that never
    // reads both still hold the take in Inserting, with no row written; by 7 s each case has
    // ended.
    const bool read_by_now = c.read_after && *c.read_after < 4s;
    EXPECT_EQ(state().busy == BusyState::Inserting, !read_by_now) << "the take waits for the read";
    EXPECT_EQ(rows().size(), rows_before + (read_by_now ? 1 : 0));
    advance(3s);
    EXPECT_EQ(target.field->text(), c.field);
    EXPECT_EQ(state().busy, BusyState::Idle);
    ASSERT_EQ(rows().size(), rows_before + 1);
    // The text is kept in the row even when the paste failed; only auto_inserted tells the two
    // endings apart.
    EXPECT_EQ(rows()[0].cleaned_text, "Buy milk.");
    ASSERT_TRUE(state().last_result.has_value());
    EXPECT_EQ(state().last_result->auto_inserted, c.landed);
    auto cards = surface->open("card");
    if (c.landed) {
      EXPECT_TRUE(cards.empty());
      EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
      // An empty slot means that the person's text has been put back and nothing is left over for
      // a later paste to restore.
      EXPECT_FALSE(insertion::pending_restore_slot()->has_value());
    } else {
      ASSERT_EQ(cards.size(), 1u);
      EXPECT_EQ(cards[0].text, copied_title);
      EXPECT_EQ(state().copy_text, "Buy milk.");
      EXPECT_EQ(logged("result: paste failed → copied card").size(), ++failures);
      EXPECT_EQ(os::sim::pasteboard().read_text("person"), "Buy milk.");
      // The paste's own write, and nothing after it.
      EXPECT_EQ(*insertion::pending_restore_slot(), (insertion::ClipboardBackup{"mine", mine + 1}));
      send(AppCommand::Cancel);  // closes the card
      advance(1s);
    }
  }
}

// The keystroke does not wait on the history file: the take's row is written once its Command-V
// has reached the application.
TEST_F(WholeRoadTest, TheTakesRowIsWrittenAfterItsCommandV) {
  peer->set_default_script(peers::final_on_stop("Buy milk.", "en"));
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  // Each event the paste posts counts the rows as it reaches the application.
  std::vector<std::size_t> rows_at_event;
  // The event clock serves as a probe here: it is asked for the time when an event is posted,
  // which is the moment at which the rows are to be counted.
  os::sim::synthetic_events().set_clock([&] {
    rows_at_event.push_back(rows().size());
    return exec.now();
  });
  send(AppCommand::ToggleDictation);
  advance(270ms);
  ASSERT_TRUE(wait_for_end());
  advance(2s);
  // The probe refers to a local vector and must not outlive this test body; the fixture's
  // destructor still advances time afterwards.
  os::sim::synthetic_events().set_clock([this] { return exec.now(); });

  EXPECT_EQ(target.field->text(), "Buy milk.");
  ASSERT_FALSE(rows_at_event.empty());
  // Only the first event is checked, and it must find the history empty. The row may be written at
  // any point after that.
  EXPECT_EQ(rows_at_event.front(), 0u);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].cleaned_text, "Buy milk.");
  EXPECT_TRUE(all[0].audio_path.has_value());
}

TEST_F(WholeRoadTest, RetryOfAFailedTakePutsItsTextInTheFieldAndUpdatesItsRow) {
  create_view();
  send(AppCommand::OpenMain);  // the history list it refreshes
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  // The error arrives while the take is still recording, so the take ends without a stop and
  // leaves an Error row with its audio for the retry.
  say_to_peer(peers::msg::error("asr_failed", "recogniser down"));
  ASSERT_TRUE(wait_for_end());
  auto failed = rows();
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_EQ(failed[0].status, history::EntryStatus::Error);
  const std::int64_t id = failed[0].id;

  // Set only now, so that the first connection stays without a scripted answer and the replay gets
  // its final text when it sends its stop.
  peer->set_default_script(peers::final_on_stop("Second try.", "en"));
  send(AppCommand::retry_history(id));
  // A retry occupies the same slot as a live take, with its own capsule key, and begins in
  // Processing because there is nothing to record.
  ASSERT_TRUE(view->slot().retry_attempt().has_value());
  EXPECT_EQ(capsule_key().kind, hud::kKeyRetry);
  EXPECT_EQ(state().capture_phase, CapturePhase::Processing);
  ASSERT_TRUE(wait_until([&] { return state().busy == BusyState::Inserting; }));
  advance(2s);

  EXPECT_EQ(target.field->text(), "Second try.");
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
  auto after = rows();
  // Still one row: the retry rewrites the failed one in place instead of adding its own.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].status, history::EntryStatus::Ok);
  EXPECT_EQ(after[0].cleaned_text, "Second try.");
  EXPECT_EQ(windows->history_refreshes, 1);
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_TRUE(view->slot().is_empty());
  EXPECT_FALSE(state().last_result.has_value()) << "a retried text is never the last result";
  // The replay sent the stored recording.
  ASSERT_EQ(connections().size(), 2u);
  EXPECT_EQ(binary_bytes(connections()[1]), binary_bytes(connections()[0]));
}

// Nothing of what is said into a password field is kept: the text reaches the field, the row
// only tells that a take went there, and no recording, log line or edit tracking holds it.
TEST_F(WholeRoadTest, ADictationIntoAPasswordFieldKeepsNeitherItsTextNorItsRecording) {
  const std::string secret = "zebra quokka 4711";
  target = os::sim::launch_text_app(kResultsApp, "com.example.login", "Login", "AXSecureTextField");
  // The snapshot stays Editable and differs from an ordinary field only in its role, so the text
  // is still pasted while the record of it is held back.
  hud::FocusSnapshot f = editable_focus();
  f.role = "AXSecureTextField";
  focus->snapshot = f;
  peer->set_default_script(peers::final_on_stop(secret, "en"));
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  send(AppCommand::ToggleDictation);
  advance(270ms);
  ASSERT_TRUE(wait_for_end());
  advance(2s);
  EXPECT_EQ(target.field->text(), secret);

  // A second take there fails after it recorded: it leaves no row at all.
  peer->set_default_script({});
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  // The first take used connection 0, so the error for this one has to go to connection 1.
  say_to_peer(peers::msg::error("asr_failed", "recogniser down"), 1);
  ASSERT_TRUE(wait_for_end());
  advance(2s);

  auto all = rows();
  // Two takes, one row: the successful one leaves a row without text, count or audio, and the
  // failed one leaves none.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, history::EntryStatus::Ok);
  EXPECT_EQ(all[0].cleaned_text, "");
  EXPECT_EQ(all[0].char_count, 0);
  EXPECT_FALSE(all[0].audio_path.has_value());
  EXPECT_FALSE(all[0].original_text.has_value());
  for (const char* folder : {"audio", "kept-takes"}) {
    // A folder that was never created is as good as an empty one, so either state passes.
    const auto dir = home.data_dir() / folder;
    EXPECT_TRUE(!std::filesystem::exists(dir) || std::filesystem::is_empty(dir)) << folder;
  }

  EXPECT_TRUE(logs.messages_starting_with("edit-track: start").empty());
  EXPECT_EQ(logs.messages_starting_with("edit-track: password field").size(), 1u);
  // Looks for a single word from the middle of the text, so a log line that quotes only part of it
  // is found as well. Field values are searched in addition to messages.
  for (const auto& e : logs.events()) {
    EXPECT_EQ(e.message.find("quokka"), std::string::npos) << e.message;
    for (const auto& [name, value] : e.fields) {
      EXPECT_EQ(value.find("quokka"), std::string::npos) << name;
    }
  }
}

TEST_F(ResultTest, RoutesOfTheFinalText) {
  // One row of the routing table: the inputs come first, then what the recorders must hold
  // afterwards. At most one of pasted, copied and practice is filled, and the blank text fills
  // none of them.
  struct Case {
    const char* name;
    std::string text;
    hud::FocusSnapshot focus;
    bool trusted;
    bool practice_window;
    // What the take ends in.
    std::vector<std::string> pasted;
    std::vector<std::string> copied;
    std::vector<std::string> practice;
    bool card;
    history::EntryStatus status;
    const char* log;
  };
  const std::string copied_title = i18n::text("card.copied_title");
  // The blank case contains U+3000, the ideographic space, so trimming ASCII spaces alone would
  // not make it empty. It still writes a row, with the status Empty. The practice case has an
  // editable, trusted target and would be pasted if the practice window did not take precedence.
  const Case cases[] = {
      {"inserted",
       "Hello there.",
       editable_focus(),
       true,
       false,
       {"Hello there."},
       {},
       {},
       false,
       history::EntryStatus::Ok,
       nullptr},
      {"not editable",
       "Hello there.",
       not_editable_focus(),
       true,
       false,
       {},
       {"Hello there."},
       {},
       true,
       history::EntryStatus::Ok,
       "result: route=copied_card target not editable target=not editable pid=4242 "
       "role=AXStaticText"},
      {"not trusted",
       "Hello there.",
       hud::FocusSnapshot{},
       false,
       false,
       {},
       {"Hello there."},
       {},
       true,
       history::EntryStatus::Ok,
       "result: route=copied_card no Accessibility permission target=not editable"},
      {"empty",
       " \u3000 ",
       editable_focus(),
       true,
       false,
       {},
       {},
       {},
       false,
       history::EntryStatus::Empty,
       "result: empty → nothing inserted"},
      {"practice",
       "Hello there.",
       editable_focus(),
       true,
       true,
       {},
       {},
       {"Hello there."},
       false,
       history::EntryStatus::Ok,
       "result: diverted to onboarding practice step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    focus->snapshot = c.focus;
    os::sim::world().set_accessibility_trusted(c.trusted);
    if (!view) create_view();
    show_onboarding(c.practice_window);
    // The practice route needs both the window and step 6; with the window closed the same step
    // number has no effect, as the first four cases show.
    windows->onboarding_step = 6;
    // The recorders are shared by the cases, so what an earlier case left in them is dropped
    // before the exact comparisons below.
    windows->practice_texts.clear();
    pastes->pastes.clear();
    pastes->copies.clear();
    // A preset outcome lets the recorded paste complete without a call to finish(), so the take
    // can reach Idle within this loop.
    pastes->outcome = hud::PasteOutcome::Ok;
    peer->set_default_script(peers::final_on_stop(c.text, "en"));
    if (!view) create_view();
    // Each case adds one row to the same history, so the count before it runs 0, 1, 2, 3, 4 and
    // only the difference is checked.
    const std::size_t before = rows().size();

    speak_and_stop();
    ASSERT_TRUE(wait_for_end());
    advance(1s);

    std::vector<std::string> pasted;
    for (const auto& p : pastes->pastes) pasted.push_back(p.text);
    EXPECT_EQ(pasted, c.pasted);
    EXPECT_EQ(pastes->copies, c.copied);
    EXPECT_EQ(windows->practice_texts, c.practice);
    auto cards = surface->open("card");
    EXPECT_EQ(cards.size(), c.card ? 1u : 0u);
    if (c.card && !cards.empty()) {
      EXPECT_EQ(cards[0].text, copied_title);
      EXPECT_EQ(cards[0].placement, hud::Placement::CardOnAnchor);
      EXPECT_EQ(state().copy_text, c.text);
      EXPECT_FALSE(state().last_result->auto_inserted);
    }
    auto all = rows();
    ASSERT_EQ(all.size(), before + 1);
    // The newest row comes first, so index 0 is the take of this case.
    EXPECT_EQ(all[0].status, c.status);
    if (c.log) {
      EXPECT_EQ(logged(c.log).size(), 1u);
    }
    EXPECT_EQ(state().busy, BusyState::Idle);
    EXPECT_TRUE(std::holds_alternative<hud::PhaseHidden>(state().capsule_phase));
    send(AppCommand::Cancel);  // dismisses a card
  }
}

// The practice window is open here but at step 5, so an open window alone must not divert the text
// away from the focused field.
TEST_F(ResultTest, PracticeWindowOnAnotherStepTakesTheNormalRoute) {
  windows->onboarding_step = 5;
  pastes->outcome = hud::PasteOutcome::Ok;
  peer->set_default_script(peers::final_on_stop("Hello.", "en"));
  create_view();
  show_onboarding(true);
  speak_and_stop();
  ASSERT_TRUE(wait_for_end());
  EXPECT_TRUE(windows->practice_texts.empty());
  ASSERT_EQ(pastes->pastes.size(), 1u);
}

TEST_F(ResultTest, FocusThatLostEditabilityEndsOnTheCopiedCard) {
  peer->set_default_script(peers::final_on_stop("Hello.", "en"));
  create_view();
  start_recording();  // the start reads an editable field
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  // Changes the focus between the start and the final text. The start saw an editable field, so
  // the paste is given up only if the focus is looked at again before the text is inserted.
  focus->snapshot = not_editable_focus();
  send(AppCommand::ToggleDictation);
  advance(270ms);
  ASSERT_TRUE(wait_for_end());
  EXPECT_TRUE(pastes->pastes.empty());
  EXPECT_EQ(pastes->copies, (std::vector<std::string>{"Hello."}));
  EXPECT_EQ(logged("result: focus left editable target since recording started (editable → not "
                   "editable) → pasteboard")
                .size(),
            1u);
}

// Covers what the controller does with a paste's report. Ok records an automatic result, Failed
// copies the text and shows the card, and Stale leaves no last result. An Ok that comes after the
// account was cleared is treated like Stale.
TEST_F(ResultTest, PasteCompletions) {
  struct Case {
    hud::PasteOutcome outcome;
    bool account_changed;
    bool last_result_auto;  // the last result afterwards: pasted (true) or copied (false)
    bool last_result;
    std::vector<std::string> copied;
  };
  const Case cases[] = {
      {hud::PasteOutcome::Ok, false, true, true, {}},
      {hud::PasteOutcome::Failed, false, false, true, {"Hello."}},
      {hud::PasteOutcome::Stale, false, false, false, {}},
      {hud::PasteOutcome::Ok, true, false, false, {}},
  };
  for (const auto& c : cases) {
    // The old view is destroyed before its surface and insertion are replaced, and the new view is
    // created after that, so a case neither sees the cards nor the copies of the one before.
    view.reset();
    surface = std::make_shared<RecordingSurface>();
    pastes.renew(std::make_shared<RecordingInsertion>());
    // A case that clears the account leaves the fixture signed out, and the next take needs an
    // account again.
    if (!auth.borrow()->signed_in()) {
      auth.borrow_mut()->sign_in("live-token", 3600, "user@example.com");
    }
    peer->set_default_script(peers::final_on_stop("Hello.", "en"));
    create_view();
    speak_and_stop();
    ASSERT_TRUE(wait_for_end());
    // No outcome is preset on the fresh recorder, so the paste stays out until finish() is called
    // below.
    ASSERT_EQ(state().busy, BusyState::Inserting);
    advance(1s);
    EXPECT_EQ(state().busy, BusyState::Inserting) << "the capsule hides; the paste still runs";
    // The account has to go before the report comes in, because the controller compares accounts
    // when it handles the report.
    if (c.account_changed) auth.borrow_mut()->clear();
    pastes->finish(c.outcome);
    run();
    EXPECT_EQ(state().busy, BusyState::Idle);
    EXPECT_EQ(state().last_result.has_value(), c.last_result);
    if (state().last_result) {
      EXPECT_EQ(state().last_result->auto_inserted, c.last_result_auto);
    }
    EXPECT_EQ(pastes->copies, c.copied);
    // The copied card and the copy belong together: one copied text means one card, none means no
    // card.
    EXPECT_EQ(surface->open("card").size(), c.copied.size());
  }
}

// A take's row, and a retried row, wait for the paste's report, whatever it reports, and a
// controller that goes while the paste is still out writes the row as it goes: the row keeps its
// status, text and language, a take's its recording too, and the History page is refreshed once
// the retried row is written.
TEST_F(ResultTest, TheRowWaitsForItsPasteAndIsNeverLost) {
  enum class Road { Take, Retry };
  struct Case {
    const char* name;
    Road road;
    // None: the controller goes before the paste reports.
    std::optional<hud::PasteOutcome> outcome;
  };
  // The expected row is the same throughout. Its Ok status speaks of the transcription, so it
  // holds even when the paste failed, went stale or was never reported.
  const Case cases[] = {
      {"take pasted", Road::Take, hud::PasteOutcome::Ok},
      {"take, paste failed", Road::Take, hud::PasteOutcome::Failed},
      {"take, account changed meanwhile", Road::Take, hud::PasteOutcome::Stale},
      {"take, controller gone first", Road::Take, std::nullopt},
      {"retry pasted", Road::Retry, hud::PasteOutcome::Ok},
      {"retry, paste failed", Road::Retry, hud::PasteOutcome::Failed},
      {"retry, controller gone first", Road::Retry, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.reset();
    pastes.renew(std::make_shared<RecordingInsertion>());
    windows.renew(std::make_shared<RecordingWindows>());
    const bool retry = c.road == Road::Retry;
    const std::string text = retry ? "Again." : "Hello.";
    peer->set_default_script(peers::final_on_stop(text, "en"));
    // The row to retry is stored before the view exists and before the rows are counted, so it is
    // part of the starting count and a retry must not raise it.
    const std::optional<std::int64_t> retried =
        retry ? std::optional(stored_row(history::EntryKind::Dictation, RowAudio::Stored))
              : std::nullopt;
    create_view();
    const std::size_t before = rows().size();
    if (retried) {
      send(AppCommand::OpenMain);  // the History page the result refreshes
      send(AppCommand::retry_history(*retried));
      // Waits for the paste itself, since a retry's progress is not driven by speaking and
      // stopping.
      ASSERT_TRUE(wait_until([&] { return !pastes->pastes.empty(); }));
      run();
    } else {
      speak_and_stop();
      ASSERT_TRUE(wait_for_end());
    }
    ASSERT_EQ(pastes->pastes.size(), 1u);
    EXPECT_EQ(pastes->pastes[0].text, text);
    // Nothing is written while the paste is out.
    EXPECT_EQ(rows().size(), before);
    if (retried) {
      EXPECT_EQ(row(*retried)->status, history::EntryStatus::Error);
      EXPECT_EQ(windows->history_refreshes, 0);
    }

    if (c.outcome) {
      pastes->finish(*c.outcome);
      run();
      if (retried) {
        EXPECT_EQ(windows->history_refreshes, 1);
        EXPECT_EQ(state().busy, BusyState::Idle);
      }
    } else {
      // Destroying the view stands for the controller going away; its teardown is what writes the
      // outstanding row here.
      view.reset();
    }
    const auto all = rows();
    ASSERT_EQ(all.size(), retried ? before : before + 1);
    // A take is found as the newest row, a retried one by its id, since its position in the list
    // need not be the first.
    const std::optional<history::HistoryEntry> written = retried ? row(*retried) : all[0];
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->status, history::EntryStatus::Ok);
    EXPECT_EQ(written->cleaned_text, text);
    EXPECT_EQ(written->lang, "en");
    if (!retried) {
      EXPECT_TRUE(written->transcribe_ms.has_value());
      ASSERT_TRUE(written->audio_path.has_value());
      auto pcm = audio_store::read_pcm(*written->audio_path);
      ASSERT_TRUE(pcm.has_value());
      EXPECT_FALSE(pcm->empty());
    }
  }
}

// A final text that arrives during the 270 ms tail used to leave the capsule in its stopping
// face (and, for the copied-card routes, the controller busy).
TEST_F(ResultTest, AFinalDuringTheTailStillFinishesTheCapsule) {
  focus->snapshot = not_editable_focus();
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  send(AppCommand::ToggleDictation);
  ASSERT_EQ(state().capture_phase, CapturePhase::Stopping);
  say_to_peer(peers::msg::final_result("Early.", "en"));
  ASSERT_TRUE(wait_for_end());
  // The result is already handled, yet the tail still runs. finish_when_processing remembers that
  // the capsule has to close as soon as the phase moves on from Stopping.
  EXPECT_EQ(state().capture_phase, CapturePhase::Stopping);
  EXPECT_TRUE(state().finish_when_processing);

  advance(270ms);
  // The end of the tail moves the phase to Processing; the remembered flag then takes the take to
  // Idle within the next second, with no further message from the peer.
  EXPECT_EQ(state().capture_phase, CapturePhase::Processing);
  EXPECT_EQ(state().busy, BusyState::Processing);
  advance(1s);
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_TRUE(std::holds_alternative<hud::PhaseHidden>(state().capsule_phase));
  EXPECT_EQ(surface->open("card").size(), 1u);
  EXPECT_EQ(rows().size(), 1u);
  // No stop goes to the session that has already ended.
  for (const auto& t : control_texts()) EXPECT_EQ(t.find("\"type\":\"stop\""), std::string::npos);
}

TEST_F(ResultTest, AFinalDuringTheTailLeavesAnInsertionRunning) {
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  send(AppCommand::ToggleDictation);
  say_to_peer(peers::msg::final_result("Early.", "en"));
  ASSERT_TRUE(wait_for_end());
  ASSERT_EQ(state().busy, BusyState::Inserting);
  advance(270ms);
  // The end of the tail sets the capture phase to Processing but must not overwrite busy, or the
  // running paste would no longer hold the controller.
  EXPECT_EQ(state().busy, BusyState::Inserting);
  EXPECT_EQ(state().capture_phase, CapturePhase::Processing);
  advance(1s);
  // The capsule hides on its own schedule, before the paste has reported; only finish() brings
  // busy back to Idle.
  EXPECT_TRUE(std::holds_alternative<hud::PhaseHidden>(state().capsule_phase));
  pastes->finish(hud::PasteOutcome::Ok);
  run();
  EXPECT_EQ(state().busy, BusyState::Idle);
}

// A final text that ends the take before any stop used to leave the system output muted.
TEST_F(ResultTest, AFinalBeforeAnyStopUnmutes) {
  // Set before the view starts to record, as the start of the take is what mutes the output.
  config.borrow_mut()->mute_while_recording = true;
  pastes->outcome = hud::PasteOutcome::Ok;
  create_view();
  start_recording();
  advance(1s);
  ASSERT_EQ(mute_calls(), (std::vector<bool>{true}));
  say_to_peer(peers::msg::final_result("Server ended it.", "en"));
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(mute_calls(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(view->has_recorder());
  advance(2s);
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_TRUE(std::holds_alternative<hud::PhaseHidden>(state().capsule_phase));
  // Compared again after the capsule has gone, so that a second unmute from the later clean-up
  // would show up as an extra entry.
  EXPECT_EQ(mute_calls(), (std::vector<bool>{true, false}));
}

TEST_F(ResultTest, APartialReplacesThePendingTextUnlessBlank) {
  create_view();
  start_recording();
  say_to_peer(peers::msg::partial("first words"));
  ASSERT_TRUE(wait_until([&] { return state().partial_text.has_value(); }));
  // A blank partial is sent between two real ones and again at the end. A partial carries the
  // whole text so far and replaces the old one, so the result is "first words and more" and not
  // both texts joined.
  say_to_peer(peers::msg::partial("  "));
  say_to_peer(peers::msg::partial("first words and more"));
  ASSERT_TRUE(wait_until([&] { return state().partial_text == "first words and more"; }));
  say_to_peer(peers::msg::partial(" \t"));
  advance(10ms);
  // An ignored message gives nothing to wait for, so the condition is never true and the call just
  // leaves 200 ms for the blank partial to arrive.
  wait_until([] { return false; }, 200ms);
  EXPECT_EQ(state().partial_text, "first words and more");
}

// Every server error code keeps the take's recording as an "error" row (a decision of ours:
// the table we started from dropped it for codes it did not list); "unauthorized" goes to the
// token refresh and keeps nothing.
TEST_F(ResultTest, ServerErrorCodes) {
  struct Case {
    const char* code;
    bool row;
    std::optional<FeedbackKind> kind;
    bool take_saved_toast;
  };
  // Quota keeps its row but shows no saved-take toast. A code the client does not know, such as
  // "something_new", falls back to the Server card.
  const Case cases[] = {
      {"client_timeout", true, FeedbackKind::Timeout, true},
      {"quota_exceeded", true, FeedbackKind::Quota, false},
      {"asr_failed", true, FeedbackKind::Server, true},
      {"llm_failed", true, FeedbackKind::Server, true},
      {"asr_timeout", true, FeedbackKind::Server, true},
      {"something_new", true, FeedbackKind::Server, true},
      {"unauthorized", false, std::nullopt, false},
  };
  create_view();
  // Each take in the loop opens the next connection, so the index moves up with the cases and the
  // error reaches the current take.
  std::size_t connection = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::size_t before = rows().size();
    start_recording();
    ASSERT_TRUE(wait_for_text("\"type\":\"start\"", connection));
    advance(1s);
    ASSERT_TRUE(wait_for_frames(9));
    say_to_peer(peers::msg::error(std::string(c.code), "it broke"), connection);
    ++connection;
    if (c.kind) {
      ASSERT_TRUE(wait_for_end());
    } else {
      // An unauthorized error does not end the take here, so waiting for the end would not work;
      // the log line shows that the event was handled.
      ASSERT_TRUE(
          wait_until([&] { return hud_logged("server error [unauthorized]: it broke") > 0; }));
    }
    auto all = rows();
    ASSERT_EQ(all.size(), before + (c.row ? 1 : 0));
    std::optional<std::int64_t> entry;
    if (c.row) {
      EXPECT_EQ(all[0].status, history::EntryStatus::Error);
      EXPECT_TRUE(all[0].cleaned_text.empty());
      ASSERT_TRUE(all[0].audio_path.has_value());
      EXPECT_TRUE(std::filesystem::exists(*all[0].audio_path));
      entry = all[0].id;
    }
    EXPECT_EQ(hud_logged("server error [" + std::string(c.code) + "]: it broke"), 1u);
    if (c.kind) {
      std::optional<std::string> detail;
      // Only the Server card carries the server's own message; the timeout and quota cards are
      // expected without a detail.
      if (*c.kind == FeedbackKind::Server) detail = "it broke";
      EXPECT_EQ(state().pending_card, feedback::card_spec(*c.kind, entry, detail));
      const auto* face = std::get_if<hud::PhaseErrorFace>(&state().capsule_phase);
      ASSERT_NE(face, nullptr);
      // The quota face offers no retry although its row exists, while the other error faces point
      // to the row just written.
      EXPECT_EQ(face->retry_entry, *c.kind == FeedbackKind::Quota ? std::nullopt : entry);
      EXPECT_EQ(open_texts("toast"), c.take_saved_toast
                                         ? std::vector<std::string>{i18n::text("toast.take_saved")}
                                         : std::vector<std::string>{});
      EXPECT_EQ(state().busy, BusyState::Idle);
    } else {
      // Ends the take that the token refresh still keeps alive.
      send(AppCommand::Cancel);
    }
    // Lets the toast and the error face run out, since the next case compares the open toasts
    // exactly, and after "client_timeout" the quota case expects none.
    advance(6s);
  }
}

// The client's own error comes before any audio was recorded: no row, a Server card.
TEST_F(ResultTest, TheClientErrorWithoutAudioWritesNoRow) {
  create_view();
  start_recording();
  // Injected straight into the session, before the clock has moved, so there is no recorded audio
  // that would be worth a row.
  ASSERT_TRUE(sessions->inject(net::SessionEvent{net::SessionEvent::Error{"client", "bad start"}}));
  ASSERT_TRUE(wait_for_end());
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(state().pending_card,
            feedback::card_spec(FeedbackKind::Server, std::nullopt, std::string("bad start")));
  EXPECT_TRUE(surface->open("toast").empty());
}

TEST_F(ResultTest, ALostConnectionKeepsTheRecordingAndShowsTheDisconnectFace) {
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  peer->act(0, {peers::Action::drop()});
  // The person is still speaking: the take goes on without its connection until they stop.
  ASSERT_TRUE(wait_until([&] { return !view->has_session(); }));
  // The recording goes on locally without a session, and the row is written only after the stop,
  // when the take really ends.
  EXPECT_EQ(state().busy, BusyState::Recording);
  EXPECT_TRUE(rows().empty());
  send(AppCommand::ToggleDictation);
  advance(270ms);
  ASSERT_TRUE(wait_for_end());
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].status, history::EntryStatus::Error);
  ASSERT_TRUE(state().pending_card.has_value());
  EXPECT_EQ(state().pending_card->title, i18n::text("card.err_disconnect_title"));
  // The card's retry points to the row just written, so the recording that was kept can be sent
  // again.
  EXPECT_EQ(feedback::retry_entry_of(*state().pending_card), all[0].id);
}

TEST_F(ResultTest, EventsOfAStaleTakeOrAChangedAccountChangeNothing) {
  create_view();
  start_recording();
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  // Signing in as somebody else during the take makes it foreign to the current account: its final
  // text must leave no row, no paste and no card.
  auth.borrow_mut()->clear();
  auth.borrow_mut()->sign_in("other", 3600, "other@example.com");
  ASSERT_TRUE(sessions->inject(net::SessionEvent{net::SessionEvent::Final{"Late.", "en", {}}}));
  ASSERT_TRUE(wait_until([&] { return view->slot().is_empty(); }));
  run();
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(pastes->pastes.empty());
  EXPECT_FALSE(state().pending_card.has_value());
  EXPECT_EQ(state().busy, BusyState::Idle);
  // The same take's event again, now that nothing holds the foreground: dropped.
  ASSERT_TRUE(sessions->inject(net::SessionEvent{net::SessionEvent::Final{"Later.", "en", {}}}));
  // A dropped event has no visible effect to wait for, so this leaves it 100 ms to arrive before
  // the rows are checked.
  wait_until([] { return false; }, 100ms);
  EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace tq::test

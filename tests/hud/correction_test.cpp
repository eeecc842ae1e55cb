#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hud/hud_fixture.h"
#include "i18n/i18n.h"
#include "os/sim/accessibility.h"
#include "os/sim/blocking_clock.h"
#include "os/sim/input_sources.h"
#include "os/sim/keyboard.h"
#include "os/sim/pasteboard.h"
#include "os/sim/privacy.h"
#include "os/sim/synthetic_events.h"
#include "os/sim/text_field.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "system/focus.h"
#include "system/insertion.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using feedback::FeedbackKind;
using hud::BusyState;

constexpr int kCorrectionApp = 4242;

hud::FocusSnapshot focus_on(hud::FocusClass focus_class, std::string bundle_id,
                            int pid = kCorrectionApp) {
  hud::FocusSnapshot f;
  f.focus_class = focus_class;
  f.pid = pid;
  f.bundle_id = std::move(bundle_id);
  f.role = "AXTextArea";
  // The field holds "Note: " with the caret after it.
  f.selected_range = std::pair<std::int64_t, std::int64_t>{6, 0};
  return f;
}

bool has_text(const std::vector<std::string>& texts, const std::string& needle) {
  for (const auto& t : texts) {
    if (t.find(needle) != std::string::npos) return true;
  }
  return false;
}

class CorrectionTest : public HudTest {
 protected:
  CorrectionTest() { focus->snapshot = focus_on(hud::FocusClass::Editable, "com.example.notes"); }

  void create() {
    create_view();
    // Whatever the start-up jobs asked of the background is done before the takes begin.
    background.run_all();
    run();
  }

  // One whole take started and stopped by `command`: a second of voice, the stop, the tail, and
  // the final text of the peer's script.
  void take(AppCommand command) {
    // A take cancelled before it connected may still reach the peer; it must not count as this one.
    settle_connections();
    const std::size_t before = connections().size();
    send(command);
    ASSERT_EQ(state().busy, BusyState::Recording);
    ASSERT_TRUE(wait_until([&] {
      auto c = connections();
      return c.size() > before && !c.back().texts().empty();
    }));
    advance(1s);
    ASSERT_TRUE(wait_for_frames(9));
    send(command);
    advance(270ms);
    ASSERT_TRUE(wait_until([&] { return view->slot().is_empty() && !view->has_session(); }));
  }

  std::string start_message(std::size_t connection) const {
    return connections().at(connection).texts().at(0);
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : logs.events()) {
      if (e.target == hud::kTarget) out.push_back(e.message);
    }
    return out;
  }
};

// On the simulated desktop with the real paste sequence and the real replacement.
class DesktopCorrectionTest : public CorrectionTest {
 protected:
  DesktopCorrectionTest() {
    forget_pending_restore();
    insertion::ensure_messaging_timeout();
    os::sim::synthetic_events().set_clock([this] { return exec.now(); });
    target = os::sim::launch_text_app(kCorrectionApp, "com.example.notes", "Notes");
    target.field->set_text("Note: ");
    os::sim::pasteboard().copy_text("mine");
    pastes.give(std::make_shared<hud::LiveInsertion>(exec, auth));
  }
  ~DesktopCorrectionTest() override {
    advance(30s);
    EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());
    view.reset();
    forget_pending_restore();
  }
  os::sim::TextApp target;
};

// A terminal window whose process the desktop cannot tell, named by its number instead.
hud::FocusSnapshot terminal_window(std::uint64_t window) {
  hud::FocusSnapshot f = focus_on(hud::FocusClass::InsertOnly, "com.apple.Terminal");
  f.pid.reset();
  f.window = window;
  return f;
}

// The previous insertion is replaced through its recorded range in an editable field, with keys
// in an insert-only one (Delete in a terminal, also one known by its window alone), and
// otherwise the corrected text goes to the pasteboard and the copied card while the field keeps
// what it had.
TEST_F(DesktopCorrectionTest, ACorrectionReplacesThePreviousInsertionOrFallsBackToTheCard) {
  struct Case {
    const char* name;
    hud::FocusSnapshot focus;
    // What the person does in the field between the dictation and the correction.
    bool moves_caret;
    std::string field_after;
    std::string route_log;
    bool card;
    // The focus at the correction, where it moved since the dictation.
    std::optional<hud::FocusSnapshot> correction_focus = std::nullopt;
  };
  const auto editable = focus_on(hud::FocusClass::Editable, "com.example.notes");
  const auto insert_only = focus_on(hud::FocusClass::InsertOnly, "com.example.notes");
  const auto terminal = focus_on(hud::FocusClass::InsertOnly, "com.apple.Terminal");
  const Case cases[] = {
      {"range", editable, false, "Note: Buy oat milk.",
       "correction: AX range replacement succeeded pid=4242 recorded_range=(6, 13, pid 4242)",
       false},
      {"keyboard select", insert_only, false, "Note: Buy oat milk.",
       "correction: keyboard replacement succeeded backspace=false chars=9", false},
      {"keyboard backspace", terminal, false, "Note: Buy oat milk.",
       "correction: keyboard replacement succeeded backspace=true chars=9", false},
      {"terminal known by its window", terminal_window(7), false, "Note: Buy oat milk.",
       "correction: route=replace_by_keyboard backspace=true chars=9 pid=none window=7 "
       "bundle_id=com.apple.Terminal",
       false},
      {"another window of the terminal", terminal_window(7), false, "Note: Buy milk.",
       "correction: route=copied_card_window target=insert-only pid=none window=8 "
       "role=AXTextArea last_auto_inserted=1 has_range=false",
       true, terminal_window(8)},
      {"caret moved", editable, true, "Note: Buy milk.",
       "correction: route=copied_card_window target=editable pid=4242 role=AXTextArea "
       "last_auto_inserted=1 has_range=true check_reason=cursor-moved",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    focus->snapshot = c.focus;
    peer->push_script(peers::final_on_stop("Buy milk.", "en"));
    peer->push_script(peers::final_on_stop("Buy oat milk.", "en"));
    if (!view) create();
    const std::size_t first = connections().size();

    take(AppCommand::ToggleDictation);
    advance(2s);
    ASSERT_EQ(target.field->text(), "Note: Buy milk.");
    if (c.moves_caret) target.field->select(os::AxRange{0, 0});
    if (c.correction_focus) focus->snapshot = *c.correction_focus;

    take(AppCommand::Correct);
    advance(2s);
    EXPECT_EQ(target.field->text(), c.field_after);
    const std::string start = start_message(first + 1);
    EXPECT_NE(start.find("\"mode\":\"correct\""), std::string::npos) << start;
    EXPECT_NE(start.find("\"original_text\":\"Buy milk.\""), std::string::npos) << start;
    EXPECT_TRUE(has_text(messages(), c.route_log));
    EXPECT_EQ(state().busy, BusyState::Idle);

    ASSERT_TRUE(state().last_result.has_value());
    EXPECT_EQ(state().last_result->text, "Buy oat milk.");
    EXPECT_EQ(state().last_result->auto_inserted, !c.card);
    if (c.card) {
      EXPECT_EQ(os::sim::pasteboard().peek_text(), "Buy oat milk.");
      auto cards = surface->open("card");
      ASSERT_EQ(cards.size(), 1u);
      EXPECT_EQ(cards[0].card, feedback::copied_card("Buy oat milk."));
      send(AppCommand::Cancel);
    } else {
      EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
      EXPECT_TRUE(surface->open("card").empty());
    }

    auto all = rows();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].kind, history::EntryKind::Correction);
    EXPECT_EQ(all[0].original_text, "Buy milk.");
    EXPECT_EQ(all[0].cleaned_text, "Buy oat milk.");
    EXPECT_EQ(all[1].kind, history::EntryKind::Dictation);

    // The next case starts from a fresh field; a minute on, no correction reaches back here.
    target.field->set_text("Note: ");
    os::sim::pasteboard().copy_text("mine");
    advance(61s);
  }
}

// The recorded range of the new text lets the same text be corrected again.
TEST_F(DesktopCorrectionTest, ACorrectedTextCanBeCorrectedAgain) {
  peer->push_script(peers::final_on_stop("Buy milk.", "en"));
  peer->push_script(peers::final_on_stop("Buy oat milk.", "en"));
  peer->push_script(peers::final_on_stop("Buy almond milk.", "en"));
  create();
  take(AppCommand::ToggleDictation);
  advance(2s);
  take(AppCommand::Correct);
  advance(2s);
  ASSERT_EQ(target.field->text(), "Note: Buy oat milk.");
  take(AppCommand::Correct);
  advance(2s);
  EXPECT_EQ(target.field->text(), "Note: Buy almond milk.");
  EXPECT_NE(start_message(2).find("\"original_text\":\"Buy oat milk.\""), std::string::npos);
  EXPECT_EQ(state().last_result->range, (hud::RecordedRange{6, 16, kCorrectionApp}));
}

TEST_F(DesktopCorrectionTest, ATranslationInsertsThePeersTranslatedText) {
  config.borrow_mut()->translation_target_lang = "ja";
  peer->push_script(peers::final_on_stop("牛乳を買う。", "ja"));
  create();
  const std::size_t before = connections().size();
  send(AppCommand::Translate);
  ASSERT_EQ(state().busy, BusyState::Recording);
  ASSERT_TRUE(wait_until([&] {
    auto c = connections();
    return c.size() > before && !c.back().texts().empty();
  }));
  // A change of the setting during the take does not reach it.
  config.borrow_mut()->translation_target_lang = "fr";
  EXPECT_EQ(state().target_lang, "ja");
  advance(1s);
  ASSERT_TRUE(wait_for_frames(9));
  send(AppCommand::Translate);
  advance(270ms);
  ASSERT_TRUE(wait_until([&] { return view->slot().is_empty() && !view->has_session(); }));
  advance(2s);

  EXPECT_EQ(target.field->text(), "Note: 牛乳を買う。");
  const std::string start = start_message(before);
  EXPECT_NE(start.find("\"mode\":\"translate\""), std::string::npos) << start;
  EXPECT_NE(start.find("\"target_lang\":\"ja\""), std::string::npos) << start;
  EXPECT_EQ(start.find("original_text"), std::string::npos) << start;
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, history::EntryKind::Translate);
  EXPECT_EQ(all[0].target_lang, "ja");
  EXPECT_EQ(all[0].cleaned_text, "牛乳を買う。");
  EXPECT_FALSE(state().target_lang.has_value());
}

// The last result qualifies for 60 seconds, counted from when it was pasted or copied.
TEST_F(CorrectionTest, TheCorrectionWindowIsSixtySeconds) {
  struct Case {
    base::Duration after;
    bool starts;
  };
  const Case cases[] = {{60s, true}, {60s + 1ms, false}};
  pastes->outcome = hud::PasteOutcome::Ok;
  peer->set_default_script(peers::final_on_stop("Buy milk.", "en"));
  create();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.after).count());
    take(AppCommand::ToggleDictation);
    ASSERT_TRUE(state().last_result.has_value());
    advance(c.after -
            std::chrono::duration_cast<base::Duration>(exec.now() - state().last_result->at));
    const std::string ignored = "correction: no recent result within window → ignored";
    const std::size_t before = logged(ignored).size();
    send(AppCommand::Correct);
    EXPECT_EQ(state().busy == BusyState::Recording, c.starts);
    EXPECT_EQ(logged(ignored).size() - before, c.starts ? 0u : 1u);
    if (c.starts) {
      EXPECT_EQ(state().original_text, "Buy milk.");
      send(AppCommand::Cancel);
    }
    advance(6s);
  }
}

// A text that only went to the copied card is a last result too; with no range to replace, the
// correction ends on the card again.
TEST_F(CorrectionTest, ACopiedResultCanBeCorrected) {
  focus->snapshot = focus_on(hud::FocusClass::NotEditable, "com.example.viewer");
  peer->push_script(peers::final_on_stop("Buy milk.", "en"));
  peer->push_script(peers::final_on_stop("Buy oat milk.", "en"));
  create();
  take(AppCommand::ToggleDictation);
  advance(1s);
  ASSERT_TRUE(state().last_result.has_value());
  EXPECT_FALSE(state().last_result->auto_inserted);
  take(AppCommand::Correct);
  EXPECT_EQ(pastes->copies, (std::vector<std::string>{"Buy milk.", "Buy oat milk."}));
  EXPECT_TRUE(pastes->pastes.empty());
  auto cards = surface->open("card");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].card, feedback::copied_card("Buy oat milk."));
}

// The "asr" style sends the text to correct without any recording, so it needs no microphone;
// a translation always asks for it.
TEST_F(CorrectionTest, AnAsrCorrectionRecordsNothingAndNeedsNoMicrophone) {
  pastes->outcome = hud::PasteOutcome::Ok;
  peer->push_script(peers::final_on_stop("Buy milk.", "en"));
  create();
  take(AppCommand::ToggleDictation);

  config.borrow_mut()->cleanup_style = "asr";
  os::sim::privacy().set_microphone_status(2);
  peer->push_script(peers::final_on_stop("Buy oat milk.", "en"));
  const int streams = mic->streams_opened();
  send(AppCommand::Correct);
  EXPECT_EQ(state().busy, BusyState::Processing);
  EXPECT_FALSE(view->has_recorder());
  ASSERT_TRUE(wait_for_text("\"type\":\"stop\"", 1));
  ASSERT_TRUE(wait_until([&] { return view->slot().is_empty() && !view->has_session(); }));
  EXPECT_EQ(mic->streams_opened(), streams);
  EXPECT_TRUE(connections()[1].binary_sizes().empty());
  EXPECT_NE(start_message(1).find("\"original_text\":\"Buy milk.\""), std::string::npos);
  auto all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].kind, history::EntryKind::Correction);
  EXPECT_FALSE(all[0].audio_path.has_value());
  advance(6s);

  send(AppCommand::Translate);
  EXPECT_EQ(state().busy, BusyState::Idle);
  EXPECT_EQ(connections().size(), 2u);
  EXPECT_EQ(state().pending_card,
            feedback::card_spec(FeedbackKind::MicDenied, std::nullopt, std::nullopt));
}

TEST_F(CorrectionTest, SignedOutTheSignInWindowOpensAndTheLastResultStays) {
  pastes->outcome = hud::PasteOutcome::Ok;
  peer->push_script(peers::final_on_stop("Buy milk.", "en"));
  create();
  take(AppCommand::ToggleDictation);
  const hud::LastResult last = *state().last_result;
  account->apply_sign_out();
  for (auto command : {AppCommand::Correct, AppCommand::Translate}) {
    windows->opened.clear();
    send(command);
    EXPECT_EQ(windows->opened, (std::vector<std::string>{"login"}));
    EXPECT_FALSE(state().preflight.has_value());
    EXPECT_TRUE(view->slot().is_empty());
    EXPECT_FALSE(state().original_text.has_value());
    EXPECT_FALSE(state().target_lang.has_value());
    windows->close(hud::WindowKind::Login);
  }
  EXPECT_EQ(logged("not signed in; opening login before correction").size(), 1u);
  EXPECT_EQ(logged("not signed in; opening login before translation").size(), 1u);
  EXPECT_EQ(state().last_result, last);
}

// While a retry from the history holds the foreground a correction starts and takes over.
TEST_F(CorrectionTest, ACorrectionTakesOverFromARetry) {
  pastes->outcome = hud::PasteOutcome::Ok;
  peer->push_script(peers::final_on_stop("Buy milk.", "en"));
  peer->push_script(peers::Script{});  // the replay gets no answer
  create();
  take(AppCommand::ToggleDictation);
  const std::int64_t recorded = rows()[0].id;
  send(AppCommand::retry_history(recorded));
  ASSERT_TRUE(view->slot().retry_attempt().has_value());

  send(AppCommand::Correct);
  EXPECT_TRUE(view->slot().live_take().has_value());
  EXPECT_EQ(state().busy, BusyState::Recording);
  EXPECT_EQ(state().original_text, "Buy milk.");
  send(AppCommand::Cancel);
}

}  // namespace
}  // namespace tq::test

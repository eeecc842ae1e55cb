// The paste and the correction's keys on a desktop whose synthetic keys take the person's held
// modifiers along (X11): each keystroke waits for them to be up, on the executor's timers, so
// everything else the loop has to do goes on meanwhile; past the limit the paste fails as a
// keystroke that could not be made, and the person's text comes back.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "os/desktop.h"
#include "os/sim/desktop.h"
#include "support/log_capture.h"

namespace tq::test {
namespace {

using insertion::PasteOutcome;
using std::chrono::milliseconds;

std::atomic<bool> g_held{false};

class PasteModifiersTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    os::Desktop held = os::sim::simulated_desktop();
    held.synthetic_events.person_modifiers_down = [] { return g_held.load(); };
    os::install_desktop(held);
  }

  void TearDown() override {
    DesktopTest::TearDown();
    os::install_desktop(os::sim::simulated_desktop());
    g_held = false;
  }

  void advance_to(long long ms) { executor_.advance(start_ + milliseconds(ms) - executor_.now()); }
};

TEST_F(PasteModifiersTest, TheKeystrokeWaitsForTheModifiersUpAndFailsPastTheLimit) {
  struct Case {
    const char* name;
    bool held;
    std::optional<long long> released_at_ms;  // none: held for good
    bool sign_out_at_500 = false;
    std::vector<std::pair<std::uint16_t, long long>> keys;
    PasteOutcome outcome;
    bool waited;
  };
  const Case cases[] = {
      {"none held", false, std::nullopt, false, {{9, 60}}, PasteOutcome::Ok, false},
      {"let go after 295 ms", true, 295, false, {{9, 300}}, PasteOutcome::Ok, true},
      {"let go at 1055 ms", true, 1055, false, {{9, 1060}}, PasteOutcome::Ok, true},
      {"held past the limit", true, std::nullopt, false, {}, PasteOutcome::Failed, true},
      {"signed out while held", true, std::nullopt, true, {}, PasteOutcome::Stale, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_desktop();
    start_ = executor_.now();
    auto target = os::sim::launch_text_app(4242, "com.example.notes", "Notes");
    os::sim::pasteboard().copy_text("mine");
    g_held = c.held;
    if (c.released_at_ms) {
      executor_.post_after(milliseconds(*c.released_at_ms), [] { g_held = false; });
    }
    if (c.sign_out_at_500) executor_.post_after(milliseconds(500), [this] { sign_out(); });
    // The loop goes on while the paste waits: a task due meanwhile runs in its time.
    std::optional<long long> other_task_ran_at;
    executor_.post_after(milliseconds(200), [&] { other_task_ran_at = elapsed_ms(); });
    LogCapture logs;
    auto outcome = paste("hello");
    advance_to(5000);
    EXPECT_EQ(other_task_ran_at, 200);
    EXPECT_EQ(key_downs(), c.keys);
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(**outcome, c.outcome);
    EXPECT_EQ(!logs.messages_starting_with("paste: waiting for the person's modifiers").empty(),
              c.waited);
    const bool failed = c.outcome == PasteOutcome::Failed;
    EXPECT_EQ(
        !logs.messages_starting_with("synthesize ⌘V failed: the person's modifier keys stayed down")
             .empty(),
        failed);
    if (c.outcome != PasteOutcome::Ok) {
      // The person's text is back as soon as the paste gives up, and nothing reached the field.
      EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
      EXPECT_EQ(target.field->text(), "");
      EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());
    } else {
      EXPECT_EQ(target.field->text(), "hello");
    }
    g_held = false;
  }
}

// The failed paste's outcome comes at the limit, not later and not before.
TEST_F(PasteModifiersTest, AHeldModifierFailsThePasteOneSecondAfterTheFirstLook) {
  os::sim::launch_text_app(4242, "com.example.notes", "Notes");
  os::sim::pasteboard().copy_text("mine");
  g_held = true;
  auto outcome = paste("hello");
  advance_to(1059);
  EXPECT_FALSE(outcome->has_value());
  EXPECT_TRUE(insertion::CLIPBOARD_DANCE_LOCK().locked());
  advance_to(1060);
  ASSERT_TRUE(outcome->has_value());
  EXPECT_EQ(**outcome, PasteOutcome::Failed);
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
}

// The correction's keys, Shift-Left over the previous insertion, wait the same way before each
// key: a Ctrl held over them would select whole words, and the paste would replace more than
// the previous insertion. The person may press it between two keys as well as before the first.
// Past the limit the replacement fails as a key that could not be made: the keys sent stay
// sent, nothing is pasted, and the person's text stays on the pasteboard.
TEST_F(PasteModifiersTest, TheCorrectionKeysWaitForTheModifiersUpAndFailPastTheLimit) {
  struct Case {
    const char* name;
    std::optional<long long> held_from_ms;    // none: never held
    std::optional<long long> released_at_ms;  // none: held for good
    bool sign_out_at_495 = false;
    std::vector<long long> left_key_times;  // of the 20 Shift-Left key-downs, in groups
    std::optional<long long> paste_at;      // the V's key-down
    PasteOutcome outcome;
    long long outcome_at;
    std::string text;  // the field's afterwards
    os::AxRange selection;
  };
  const auto keys = [](long long first, long long second, std::size_t sent = 20) {
    std::vector<long long> at;
    for (std::size_t i = 0; i < sent; ++i) at.push_back(i < 16 ? first : second);
    return at;
  };
  const std::string previous(20, 'a');
  const Case cases[] = {
      {"none held",
       std::nullopt,
       std::nullopt,
       false,
       keys(0, 8),
       8 + 25 + 60,
       PasteOutcome::Ok,
       93,
       "I said b",
       {8, 0}},
      {"let go after 295 ms",
       0,
       295,
       false,
       keys(300, 308),
       308 + 25 + 60,
       PasteOutcome::Ok,
       393,
       "I said b",
       {8, 0}},
      {"pressed between the bursts, let go at 500 ms",
       4,
       500,
       false,
       keys(0, 508),
       508 + 25 + 60,
       PasteOutcome::Ok,
       593,
       "I said b",
       {8, 0}},
      {"held past the limit",
       0,
       std::nullopt,
       false,
       {},
       std::nullopt,
       PasteOutcome::Failed,
       1000,
       "I said " + previous,
       {27, 0}},
      {"pressed between the bursts and held",
       4,
       std::nullopt,
       false,
       keys(0, 0, 16),
       std::nullopt,
       PasteOutcome::Failed,
       1008,
       "I said " + previous,
       {11, 16}},
      {"signed out while held",
       0,
       std::nullopt,
       true,
       {},
       std::nullopt,
       PasteOutcome::Stale,
       500,
       "I said " + previous,
       {27, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_desktop();
    start_ = executor_.now();
    auto target = os::sim::launch_text_app(4242, "com.example.notes", "Notes");
    target.field->set_text("I said " + previous);
    os::sim::pasteboard().copy_text("mine");
    if (c.held_from_ms == 0) g_held = true;
    if (c.held_from_ms > 0)
      executor_.post_after(milliseconds(*c.held_from_ms), [] { g_held = true; });
    if (c.released_at_ms) {
      executor_.post_after(milliseconds(*c.released_at_ms), [] { g_held = false; });
    }
    if (c.sign_out_at_495) executor_.post_after(milliseconds(495), [this] { sign_out(); });
    LogCapture logs;
    std::optional<std::pair<PasteOutcome, long long>> outcome;
    insertion::replace_last_via_keyboard_guarded(executor_, "b", previous.size(), false, auth_,
                                                 revision(), [&](PasteOutcome o) {
                                                   outcome = {o, elapsed_ms()};
                                                 });
    advance_to(5000);
    std::vector<long long> lefts;
    std::optional<long long> paste_at;
    for (const auto& [code, at] : key_downs()) {
      if (code == 123) lefts.push_back(at);
      if (code == 9) paste_at = at;
    }
    EXPECT_EQ(lefts, c.left_key_times);
    EXPECT_EQ(paste_at, c.paste_at);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->first, c.outcome);
    EXPECT_EQ(outcome->second, c.outcome_at);
    EXPECT_EQ(target.field->text(), c.text);
    EXPECT_EQ(target.field->selection(), c.selection);
    EXPECT_EQ(!logs.messages_starting_with(
                       "keyboard select/delete: waiting for the person's modifiers to be up")
                   .empty(),
              c.held_from_ms.has_value());
    EXPECT_EQ(!logs.messages_starting_with("keyboard select/delete before correction paste "
                                           "failed: the person's modifier keys stayed down")
                   .empty(),
              c.outcome == PasteOutcome::Failed);
    if (c.outcome != PasteOutcome::Ok) {
      EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
    }
    g_held = false;
  }
}

}  // namespace
}  // namespace tq::test

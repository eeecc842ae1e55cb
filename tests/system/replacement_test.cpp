/*
 * Drives the replacement of a previous insertion in a simulated text app: the check that the
 * recorded range still holds, the paste over that range once selected, and the route that selects
 * or erases it with key events before pasting. The fixture's helpers start a replacement and
 * return a shared slot, which the completion callback fills while the test moves the executor's
 * clock. The tests then compare the field, the pasteboard, the posted keys and the logged
 * warnings. The simulated system is reached through global functions, so tests that disturb it row
 * by row call fresh_desktop and launch the app again before each row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "support/log_capture.h"

namespace tq::test {
namespace {

using insertion::PasteOutcome;
using insertion::RangeVerdict;
using insertion::TextRange;
using std::chrono::milliseconds;

// The application holding the recorded insertion; kOther is a second one that takes the focus in
// the pid-mismatch cases.
constexpr int kReplacementApp = 4242;
constexpr int kOther = 5151;

// The previous insertion "helo" sits at UTF-16 range (7, 4), the caret right after it.
class ReplacementTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    target_ = os::sim::launch_text_app(kReplacementApp, "com.example.notes", "Notes");
    target_.field->set_text("I said helo");
    // Stands for what the user had copied; a replacement borrows the pasteboard and has to put
    // this back.
    os::sim::pasteboard().copy_text("mine");
  }

  // Turns a time counted from start_ into the relative step the executor takes: with 84 ms gone,
  // advance_to(85) moves it by 1 ms. Calls within one test must therefore go forward in time, and
  // a test that reuses the clock has to set start_ again first.
  void advance_to(long long ms) { executor_.advance(start_ + milliseconds(ms) - executor_.now()); }

  // The callback holds its own share of the slot, so the slot lives as long as either side needs
  // it. It stays empty until the replacement ends, and comparing an empty one with an expected
  // outcome fails the test. The revision is read at the call, so a test that signs out beforehand
  // has to pass an older revision itself.
  std::shared_ptr<std::optional<PasteOutcome>> replace_range(std::string text, int pid,
                                                             std::int64_t location,
                                                             std::int64_t length) {
    auto outcome = std::make_shared<std::optional<PasteOutcome>>();
    insertion::replace_range_via_paste_guarded(executor_, std::move(text), pid, location, length,
                                               auth_, revision(),
                                               [outcome](PasteOutcome o) { *outcome = o; });
    return outcome;
  }

  // The count is in characters, not UTF-16 units, and use_delete picks erasing with Delete over
  // selecting with Shift-Left. The outcome slot works as in replace_range.
  std::shared_ptr<std::optional<PasteOutcome>> replace_by_keys(std::string text,
                                                               std::uint64_t count,
                                                               bool use_delete) {
    auto outcome = std::make_shared<std::optional<PasteOutcome>>();
    insertion::replace_last_via_keyboard_guarded(executor_, std::move(text), count, use_delete,
                                                 auth_, revision(),
                                                 [outcome](PasteOutcome o) { *outcome = o; });
    return outcome;
  }

  // Returns the whole list, so a comparison with a one-element vector also shows that no second
  // warning was logged.
  std::vector<std::string> warnings(const LogCapture& logs) const {
    std::vector<std::string> out;
    for (const auto& e : logs.at_level(log::Level::Warn)) out.push_back(e.message);
    return out;
  }

 public:
  // Public for the table lambdas that arrange the field.
  os::sim::TextApp target_;
};

// Builds an expected verdict. The defaults stand for what a check never got to: a row that fails
// early names only its reason, and later failures fill in the process, the role, the selection and
// so on.
RangeVerdict verdict(std::string reason, std::optional<int> pid = std::nullopt,
                     std::optional<std::string> role = std::nullopt,
                     std::optional<TextRange> selected = std::nullopt, bool at_end = false,
                     std::optional<bool> matches = std::nullopt) {
  RangeVerdict v;
  // Must come before the next line, which moves the reason away.
  v.ready = reason == "ready";
  v.reason = std::move(reason);
  v.pid = pid;
  v.role = std::move(role);
  v.selected_range = selected;
  v.cursor_at_end = at_end;
  v.range_text_matches = matches;
  return v;
}

// The rows follow the checks in order: trust, focus, process, caret, then text. Whole verdicts are
// compared, so a field filled in too early fails a row just as a wrong reason does.
TEST_F(ReplacementTest, TheRecordedRangeCheckNamesTheFirstCheckThatFailed) {
  struct Case {
    const char* name;
    std::function<void(ReplacementTest&)> arrange;
    std::int64_t location = 7;
    RangeVerdict expected;
  };
  const Case cases[] = {
      {"not trusted", [](auto&) { os::sim::world().set_accessibility_trusted(false); }, 7,
       verdict("accessibility-not-trusted")},
      {"no focus", [](auto& t) { t.target_.app->focus(nullptr); }, 7, verdict("focus-missing")},
      {"another application",
       [](auto&) { os::sim::launch_text_app(kOther, "com.example.other", "Other", "AXTextField"); },
       7, verdict("pid-mismatch", kOther, "AXTextField")},
      {"clicked elsewhere",
       [](auto& t) {
         t.target_.field->select({3, 0});
       },
       7, verdict("cursor-moved", kReplacementApp, "AXTextArea", TextRange{3, 0})},
      {"typed after", [](auto& t) { t.target_.field->set_text("I said helo!"); }, 7,
       verdict("cursor-moved", kReplacementApp, "AXTextArea", TextRange{12, 0})},
      {"selected it",
       [](auto& t) {
         t.target_.field->select({7, 4});
       },
       7, verdict("cursor-moved", kReplacementApp, "AXTextArea", TextRange{7, 4})},
      {"end overflows", [](auto&) {}, std::numeric_limits<std::int64_t>::max(),
       verdict("cursor-moved", kReplacementApp, "AXTextArea", TextRange{11, 0})},
      {"edited inside", [](auto& t) { t.target_.field->set_text("I said hElo"); }, 7,
       verdict("range-text-mismatch", kReplacementApp, "AXTextArea", TextRange{11, 0}, true,
               false)},
      {"no string for range",
       [](auto& t) {
         // This element has a value and a caret but offers no string for a range. The text can't
         // be compared, so range_text_matches stays empty, while the "edited inside" row reads
         // "hElo" and gets false.
         auto plain = t.target_.window->add_child("AXTextArea");
         plain->set("AXValue", "I said helo").set("AXSelectedTextRange", os::AxRange{11, 0});
         t.target_.app->focus(plain);
       },
       7, verdict("range-text-mismatch", kReplacementApp, "AXTextArea", TextRange{11, 0}, true)},
      {"range value not made", [](auto&) { os::sim::accessibility().fail_range_value_creation(1); },
       7, verdict("range-text-mismatch", kReplacementApp, "AXTextArea", TextRange{11, 0}, true)},
      {"ready", [](auto&) {}, 7,
       verdict("ready", kReplacementApp, "AXTextArea", TextRange{11, 0}, true, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier rows leave trust switched off or the focus elsewhere, and target_ still refers to
    // the previous launch, so both are renewed before the row arranges its own state.
    fresh_desktop();
    target_ = os::sim::launch_text_app(kReplacementApp, "com.example.notes", "Notes");
    target_.field->set_text("I said helo");
    c.arrange(*this);
    // Only the overflow row has another location. There the largest 64-bit value plus 1 has no
    // valid end, and the check has to report a moved cursor instead of wrapping round to a
    // negative position.
    const std::int64_t length = c.location == 7 ? 4 : 1;
    EXPECT_EQ(insertion::check_recorded_text_range(kReplacementApp, c.location, length, "helo"),
              c.expected);
  }
}

// Follows one replacement through time: the range is selected, the paste key goes out at 25 + 60 =
// 85 ms, and the user's text is back on the pasteboard afterwards. Looking at 84 and at 85 ms pins
// the delay to the millisecond.
TEST_F(ReplacementTest, TheSelectedRangeIsPastedOverAndTheUserTextComesBack) {
  ASSERT_TRUE(insertion::check_recorded_text_range(kReplacementApp, 7, 4, "helo").ready);
  auto outcome = replace_range("hello", kReplacementApp, 7, 4);
  executor_.run_until_idle();
  EXPECT_EQ(target_.field->selection(), (os::AxRange{7, 4}));
  // 25 ms for the selection to settle, then the paste's 60 ms.
  advance_to(84);
  EXPECT_TRUE(key_downs().empty());
  advance_to(85);
  EXPECT_EQ(key_downs(), (std::vector<std::pair<std::uint16_t, long long>>{{9, 85}}));
  EXPECT_EQ(target_.field->text(), "I said hello");
  // The five units of "hello" start at 7, so the caret ends at 7 + 5 = 12.
  EXPECT_EQ(target_.field->selection(), (os::AxRange{12, 0}));
  advance_to(85 + 950);
  EXPECT_EQ(*outcome, PasteOutcome::Ok);
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
}

// When the range can't be selected, a paste would land wherever the caret happens to be, so the
// replacement has to stop before it writes anything.
TEST_F(ReplacementTest, ARangeThatCannotBeSelectedFailsWithoutTouchingThePasteboard) {
  struct Case {
    const char* name;
    std::function<void(ReplacementTest&)> arrange;
    std::string warning;
  };
  const Case cases[] = {
      {"no focus", [](auto& t) { t.target_.app->focus(nullptr); },
       "select AX range before correction paste failed: focused element missing"},
      {"another application",
       [](auto&) { os::sim::launch_text_app(kOther, "com.example.other", "Other"); },
       "select AX range before correction paste failed: pid mismatch: focused=Some(5151) "
       "expected=4242"},
      {"range value not made", [](auto&) { os::sim::accessibility().fail_range_value_creation(1); },
       "select AX range before correction paste failed: create AX range value"},
      {"selection refused",
       [](auto& t) {
         t.target_.field->fail_writes("AXSelectedTextRange", os::kAxErrorAttributeUnsupported);
       },
       "select AX range before correction paste failed: AXUIElementSetAttributeValue returned "
       "-25205"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_desktop();
    target_ = os::sim::launch_text_app(kReplacementApp, "com.example.notes", "Notes");
    target_.field->set_text("I said helo");
    // The change count is compared later instead of the text, because writing to the pasteboard
    // and then restoring it would leave the same text but a higher count.
    const auto count = os::sim::pasteboard().copy_text("mine");
    c.arrange(*this);
    // Capturing starts after the row is arranged, so the warnings belong to the replacement alone.
    LogCapture logs;
    auto outcome = replace_range("hello", kReplacementApp, 7, 4);
    // Longer than the 85 + 950 ms a successful replacement is given, so a late paste would still
    // show up below.
    executor_.advance(std::chrono::seconds(2));
    EXPECT_EQ(*outcome, PasteOutcome::Failed);
    EXPECT_EQ(warnings(logs), std::vector<std::string>{c.warning});
    EXPECT_EQ(target_.field->text(), "I said helo");
    EXPECT_EQ(os::sim::pasteboard().change_count(), count);
  }
}

// The first round signs out before the call, the second at 10 ms, inside the 25 ms the selection
// needs to settle. Both must end as stale with the text and the pasteboard as they were.
TEST_F(ReplacementTest, SigningOutBeforeOrDuringTheSelectionWaitPastesNothing) {
  for (std::optional<long long> sign_out_at : {std::optional<long long>(), std::optional(10LL)}) {
    SCOPED_TRACE(sign_out_at ? "during the wait" : "before");
    const auto count = os::sim::pasteboard().change_count();
    // Read before the sign-out, so that the first round hands over a revision that is already out
    // of date.
    const std::uint64_t started_with = revision();
    // Both rounds share one clock. Without a new start, the second round's advance_to(10) would
    // aim at a time the first round has already passed.
    start_ = executor_.now();
    if (!sign_out_at) sign_out();
    auto outcome = std::make_shared<std::optional<PasteOutcome>>();
    insertion::replace_range_via_paste_guarded(executor_, "hello", kReplacementApp, 7, 4, auth_,
                                               started_with,
                                               [outcome](PasteOutcome o) { *outcome = o; });
    if (sign_out_at) {
      advance_to(*sign_out_at);
      sign_out();
    }
    advance_to(200);
    EXPECT_EQ(*outcome, PasteOutcome::Stale);
    EXPECT_EQ(target_.field->text(), "I said helo");
    EXPECT_EQ(os::sim::pasteboard().change_count(), count);
  }
}

// Each character takes one key press however many bytes or UTF-16 units it has; counting units
// would press once too often for the emoji and eat into the text before the insertion.
TEST_F(ReplacementTest, KeysSelectOrEraseThePreviousInsertionCharacterByCharacter) {
  // Four characters, five UTF-16 code units: the emoji lies outside the Basic Multilingual Plane.
  struct Case {
    const char* name;
    std::string before;
    std::string previous;
    bool use_delete;
    std::uint16_t key;
    std::uint64_t flags;
  };
  const Case cases[] = {
      {"Shift-Left over multi-byte text", "メモ: ", "日本😀語", false, 123, os::kFlagShift},
      {"Delete over multi-byte text", "メモ: ", "日本😀語", true, 51, 0},
      {"Shift-Left over ASCII", "$ ", "git stauts", false, 123, os::kFlagShift},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_desktop();
    target_ = os::sim::launch_text_app(kReplacementApp, "com.example.notes", "Notes");
    target_.field->set_text(c.before + c.previous);
    os::sim::pasteboard().copy_text("mine");
    // The controller's count: the Unicode scalar values of the previous insertion.
    std::uint64_t scalars = 0;
    // Counts the bytes that don't have the form 10xxxxxx, which in UTF-8 is one per scalar value:
    // "日本😀語" has 3 + 3 + 4 + 3 = 13 bytes and gives 4.
    for (unsigned char b : c.previous) scalars += (b & 0xC0) != 0x80;
    auto outcome = replace_by_keys("言葉", scalars, c.use_delete);
    executor_.advance(std::chrono::seconds(2));
    EXPECT_EQ(*outcome, PasteOutcome::Ok);
    EXPECT_EQ(target_.field->text(), c.before + "言葉");
    EXPECT_EQ(target_.field->selection().location,
              static_cast<std::int64_t>(insertion::utf16_len(c.before + "言葉")));
    EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
    std::vector<os::KeyEvent> keys;
    for (const auto& posted : os::sim::synthetic_events().posted()) keys.push_back(posted.event);
    // Each character is a key-down and a key-up, and the paste adds one more pair: 4 characters
    // make 10 events. The loop below indexes by this size, hence the assertion that ends the test.
    ASSERT_EQ(keys.size(), 2 * scalars + 2);
    for (std::uint64_t i = 0; i < scalars; ++i) {
      EXPECT_EQ(keys[2 * i].keycode, c.key);
      EXPECT_EQ(keys[2 * i].type, os::kEventKeyDown);
      EXPECT_EQ(keys[2 * i + 1].type, os::kEventKeyUp);
      EXPECT_EQ(keys[2 * i].flags, c.flags);
      EXPECT_EQ(keys[2 * i + 1].flags, c.flags);
    }
    EXPECT_EQ(keys[2 * scalars].keycode, 9);
  }
}

TEST_F(ReplacementTest, KeysGoOutInBurstsOf16WithPausesThenThePasteFollows) {
  struct Case {
    std::uint64_t count;
    std::vector<long long> key_times;  // of the Shift-Left key-downs, in groups
    long long paste_at;
  };
  std::vector<long long> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(i < 16 ? 0 : i < 32 ? 8 : 16);
  // Forty keys go out as 16 at 0 ms, 16 at 8 ms and 8 at 16 ms, then come 25 ms to settle and the
  // paste's 60, which makes 101. With no keys there is nothing to settle, so the paste comes at
  // 60.
  const Case cases[] = {
      {40, forty, 16 + 25 + 60},
      {0, {}, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    fresh_desktop();
    // The posted events are stamped from the executor's clock, and start_ moves to now, because
    // the expected times count from the start of each row.
    os::sim::synthetic_events().set_clock([this] { return executor_.now(); });
    start_ = executor_.now();
    target_ = os::sim::launch_text_app(kReplacementApp, "com.example.notes", "Notes");
    target_.field->set_text(std::string(c.count, 'a'));
    auto outcome = replace_by_keys("b", c.count, false);
    executor_.advance(std::chrono::seconds(2));
    EXPECT_EQ(*outcome, PasteOutcome::Ok);
    std::vector<long long> lefts;
    // Stays -1 if no paste key is posted, which matches no row.
    long long paste_at = -1;
    for (const auto& [code, at] : key_downs()) {
      if (code == 123) lefts.push_back(at);
      if (code == 9) paste_at = at;
    }
    EXPECT_EQ(lefts, c.key_times);
    EXPECT_EQ(paste_at, c.paste_at);
    EXPECT_EQ(target_.field->text(), "b");
  }
}

TEST_F(ReplacementTest, SigningOutDuringTheKeysStopsThemAndPastesNothing) {
  target_.field->set_text(std::string(40, 'a'));
  const auto count = os::sim::pasteboard().change_count();
  auto outcome = replace_by_keys("b", 40, false);
  // Falls between the first burst at 0 ms and the second at 8 ms.
  advance_to(4);
  sign_out();
  executor_.advance(std::chrono::seconds(2));
  EXPECT_EQ(*outcome, PasteOutcome::Stale);
  EXPECT_EQ(key_downs().size(), 16u) << "the first burst stays sent";
  // The 16 keys already sent have moved the selection's start from 40 back to 24, and the
  // selection is left standing.
  EXPECT_EQ(target_.field->selection(), (os::AxRange{24, 16}));
  EXPECT_EQ(os::sim::pasteboard().change_count(), count);
}

TEST_F(ReplacementTest, AKeyThatCannotBeMadeFailsTheReplacementAndKeepsTheKeysSent) {
  LogCapture logs;
  // The argument counts from 0: two keys use events 0 to 3, the third key's down is 4 and its up
  // is 5. So three key-downs arrive, and the selection starts at 11 - 3 = 8.
  os::sim::synthetic_events().fail_next_event(5);  // the key-up of the third key
  auto outcome = replace_by_keys("hello", 4, false);
  executor_.advance(std::chrono::seconds(2));
  EXPECT_EQ(*outcome, PasteOutcome::Failed);
  EXPECT_EQ(warnings(logs), std::vector<std::string>{
                                "keyboard select/delete before correction paste failed: create "
                                "keyboard event"});
  EXPECT_EQ(key_downs().size(), 3u);
  EXPECT_EQ(target_.field->selection(), (os::AxRange{8, 3}));
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
}

// UTF-16 writes a character above U+FFFF as a surrogate pair, so "a😀b" is 1 + 2 + 1 = 4 units. The
// recorded ranges are counted in these units, while the key presses are counted in characters.
TEST(Utf16Len, CountsTwoUnitsForCharactersOutsideTheBasicPlane) {
  struct Case {
    const char* text;
    std::size_t units;
  };
  const Case cases[] = {
      {"", 0}, {"abc", 3}, {"你好吗", 3}, {"😀", 2}, {"é", 1}, {"a😀b", 4}, {"日本😀語", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(insertion::utf16_len(c.text), c.units) << c.text;
}

}  // namespace
}  // namespace tq::test

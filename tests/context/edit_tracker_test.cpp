/*
 * Checks how an edit of freshly inserted text is measured, judged and reported. A tracker starts
 * from the inserted text and a field snapshot. Each poll then hands it the current snapshot, or
 * none when the focus is gone, and the answer is to keep polling, stop with a verdict, or report
 * the last edited text. The first tests call the diff and the tracker directly with made-up times.
 * The later ones run the same tracker on the simulated desktop, where a clock moved by hand fires
 * the delayed reads, so each expected verdict time follows from the schedule.
 */
#include "context/edit_tracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "os/workspace.h"
#include "support/log_capture.h"
#include "system/desktop_fixture.h"

namespace tq::test {
namespace {

using edit_tracker::DiffKind;
using edit_tracker::EditDiff;
using edit_tracker::EditTracker;
using edit_tracker::KeepPolling;
using edit_tracker::PollResult;
using edit_tracker::Stop;
using insertion::FieldSnapshot;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The caret sits at the end: before_cursor holds the whole text and after_cursor keeps its
// default. Two calls with default arguments agree in pid, role and bundle, so the tracker sees one
// field whose text changed.
FieldSnapshot field(std::string text, int pid = 7, std::string role = "AXTextArea",
                    std::string bundle = "com.example.chat") {
  FieldSnapshot s;
  s.full_text = text;
  s.before_cursor = text;
  s.role = role;
  s.pid = pid;
  s.bundle_id = bundle;
  s.app_name = "Chat";
  s.window_title = "General";
  return s;
}

TEST(EditDiff, ClassifiesAnEditByTheSizeOfTheChange) {
  const std::string initial = "Dear Bob, hello world. Bye";
  struct Case {
    const char* name;
    std::string inserted;
    std::string current;
    EditDiff expected;
  };
  // Expected values read kind, added, removed, sum. "world" to "there" keeps only the r, so 4 go
  // and 4 come, 8 in all. The field has 26 characters: "Dea" keeps 3, under a fifth (5.2); "Dear
  // BobZZZZZ" keeps the first 8 and loses 18, over half. While the inserted text can still be
  // found, additions around it such as "!!" count as no change.
  const Case cases[] = {
      {"pasted text still there", "hello world", "Dear Bob, hello world. Bye!!", {}},
      {"one word changed", "hello world", "Dear Bob, hello there. Bye", {DiffKind::Edit, 4, 4, 8}},
      {"shrunk below a fifth", "hello world", "Dea", {DiffKind::Large, 0, 23, 23}},
      {"more than half removed", "hello world", "Dear BobZZZZZ", {DiffKind::Large, 5, 18, 23}},
      {"changed by more than twice its length",
       "hello world",
       "Dear Bob, hello w" + std::string(60, 'q') + "orld. Bye",
       {DiffKind::Large, 60, 0, 60}},
      {"only line breaks and zero-width characters",
       "hello world",
       "Dear Bob, hello\r\n wor\xE2\x80\x8B"
       "ld.\xEF\xBB\xBF Bye",
       {}},
      {"inserted text that normalises to nothing", "\n\r\n", "", {}},
      {"a hair space is a real change",
       "hello world",
       "Dear Bob, hello\xE2\x80\x8A"
       "world. Bye",
       {DiffKind::Edit, 1, 1, 2}},
  };
  for (const auto& c : cases) {
    const EditTracker tracker = EditTracker::start(c.inserted, field(initial), {});
    EXPECT_EQ(edit_tracker::diff_edit(tracker, c.current), c.expected) << c.name;
  }
}

// The replaced word starts at character 1,001, past the part that is compared, so the counts are
// all zero. The kind is still Edit, because "pasted" is no longer found in the field.
TEST(EditDiff, LongFieldsAreComparedOnTheirFirstThousandCharacters) {
  const std::string head(1'000, 'a');
  const EditTracker tracker =
      EditTracker::start("pasted", field(head + "pasted" + std::string(500, 'z')), {});
  // Beyond the cut nothing differs; the size test still sees the whole texts.
  EXPECT_EQ(edit_tracker::diff_edit(tracker, head + "tasted" + std::string(500, 'z')),
            (EditDiff{DiffKind::Edit, 0, 0, 0}));
  // The starting text has 1,506 characters, a fifth of which is about 301, so 250 falls below it.
  // A fifth of the first 1,000 alone would be 200.
  EXPECT_EQ(edit_tracker::diff_edit(tracker, head.substr(0, 250)).kind, DiffKind::Large);
}

// Dropped are CR, LF, U+FEFF and U+200B to U+200F. The second check holds the neighbours on both
// sides, U+200A and U+2010, and the tab, all of which must stay. The literals are split because a
// \x escape swallows every hex digit that follows, so a "d" or "e" right after it would become
// part of the escape.
TEST(EditDiff, NormalizingDropsOnlyLineBreaksAndZeroWidthCharacters) {
  EXPECT_EQ(edit_tracker::normalize_for_diff("a\nb\rc\xEF\xBB\xBF"
                                             "d\xE2\x80\x8B\xE2\x80\x8C"
                                             "\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F"
                                             "e"),
            "abcde");
  EXPECT_EQ(edit_tracker::normalize_for_diff("a\xE2\x80\x8A"
                                             "b\xE2\x80\x90\tc"),
            "a\xE2\x80\x8A"
            "b\xE2\x80\x90\tc");
}

// Flattens the variant into one string so that whole verdict lists can be compared. Report is the
// alternative left for the last line; std::get would throw if the variant held something else.
std::string verdict_of(const PollResult& r) {
  if (std::holds_alternative<KeepPolling>(r)) return "keep";
  if (const auto* s = std::get_if<Stop>(&r)) return "stop " + s->verdict;
  return "report " + std::get<edit_tracker::Report>(r).report.edited_field.full_text;
}

TEST(EditTracker, VerdictsOfOnePollInOrder) {
  const base::TimePoint t0{};
  const std::string text = "Hi, see you at noon";
  struct Case {
    const char* name;
    std::vector<std::optional<FieldSnapshot>> polls;  // one second apart
    std::optional<edit_tracker::LastKey> key;         // written before the last poll
    std::vector<std::string> verdicts;
  };
  // With two polls the last one comes at 2 s, so a key at 1.7 s is 300 ms old and counts as
  // sending, while one at 0.4 s is 1.6 s old and does not. Sending also needs a Return (first
  // member false) and a large change. The verdict then comes from the snapshot before the field
  // emptied: an edit is reported, an untouched text stops as unchanged, a rewrite as large-modify.
  // A field with the same pid and role counts as the tracked one, whatever its text.
  const Case cases[] = {
      {"untouched until the limit", std::vector<std::optional<FieldSnapshot>>(15, field(text)),
       std::nullopt,
       [] {
         std::vector<std::string> v(14, "keep");
         v.push_back("stop unchanged");
         return v;
       }()},
      {"one word changed, then focus lost",
       {field("Hi, see you at one"), std::nullopt},
       std::nullopt,
       {"keep", "report Hi, see you at one"}},
      {"focus moved to another process",
       {field("Hi, see you at ten"), field("other", 8)},
       std::nullopt,
       {"keep", "report Hi, see you at ten"}},
      {"focus moved to another role",
       {field("x", 7, "AXTextField")},
       std::nullopt,
       {"stop unchanged"}},
      {"another field of the same role and process",
       {field("Totally unrelated.")},
       std::nullopt,
       {"keep"}},
      {"field cleared without Return",
       {field(""), std::nullopt},
       std::nullopt,
       {"keep", "stop large-modify"}},
      {"Return and an emptied field: the message before sending is reported",
       {field("Hi, see you at one"), field("")},
       edit_tracker::LastKey{false, t0 + milliseconds(1'700)},
       {"keep", "report Hi, see you at one"}},
      {"Return long ago and an emptied field",
       {field("Hi, see you at one"), field("")},
       edit_tracker::LastKey{false, t0 + milliseconds(400)},
       {"keep", "keep"}},
      {"an ordinary key and an emptied field",
       {field("Hi, see you at one"), field("")},
       edit_tracker::LastKey{true, t0 + milliseconds(1'700)},
       {"keep", "keep"}},
      {"Return without a large change",
       {field("Hi, see you at one"), field("Hi, see you at 1")},
       edit_tracker::LastKey{false, t0 + milliseconds(1'700)},
       {"keep", "keep"}},
      {"Return after sending the untouched text",
       {field(text), field("")},
       edit_tracker::LastKey{false, t0 + milliseconds(1'700)},
       {"keep", "stop unchanged"}},
      {"Return after a rewrite",
       {field("Something else entirely!"), field("")},
       edit_tracker::LastKey{false, t0 + milliseconds(1'700)},
       {"keep", "stop large-modify"}},
  };
  for (const auto& c : cases) {
    EditTracker tracker = EditTracker::start(text, field(text), t0);
    std::vector<std::string> verdicts;
    for (std::size_t i = 0; i < c.polls.size(); ++i) {
      // The key, when there is one, comes between the last two polls.
      if (i + 1 == c.polls.size()) tracker.last_key = c.key;
      // Poll i runs i + 1 seconds after the start, so the fifteenth comes at exactly 15 s and
      // meets the time limit.
      verdicts.push_back(verdict_of(tracker.on_poll(c.polls[i], t0 + seconds(i + 1))));
    }
    EXPECT_EQ(verdicts, c.verdicts) << c.name;
    // Any verdict other than keep is final: a later poll, even with the original text back in the
    // field, answers "stop finished" and does not judge again.
    if (verdicts.back() != "keep") {
      EXPECT_TRUE(tracker.finished) << c.name;
      EXPECT_EQ(verdict_of(tracker.on_poll(field(text), t0 + seconds(30))), "stop finished")
          << c.name;
    }
  }
}

// The application name and window title must come from the edited snapshot: the start has "Chat"
// and "General", the report no name and "Other". The original field keeps the text and caret of
// the start.
TEST(EditTracker, TheReportCarriesTheOriginalAndTheChosenSnapshot) {
  FieldSnapshot start = field("Hi, see you at noon");
  start.before_cursor = "Hi, see you at noon";
  EditTracker tracker = EditTracker::start("see you at noon", start, {});
  FieldSnapshot edited = field("Hi, see you at one");
  edited.before_cursor = "Hi, see you at o";
  edited.after_cursor = "ne";
  edited.app_name.reset();
  edited.window_title = "Other";
  ASSERT_EQ(verdict_of(tracker.on_poll(edited, base::TimePoint{} + seconds(1))), "keep");
  // finish judges the snapshot stored by the previous poll, which is why that poll has to come
  // first and answer keep.
  const PollResult result = tracker.finish("focus-lost", base::TimePoint{} + seconds(1));
  const auto& report = std::get<edit_tracker::Report>(result).report;
  EXPECT_EQ(report.inserted_text, "see you at noon");
  EXPECT_EQ(report.original_field.full_text, "Hi, see you at noon");
  EXPECT_EQ(report.original_field.before_cursor, "Hi, see you at noon");
  EXPECT_EQ(report.edited_field.before_cursor, "Hi, see you at o");
  EXPECT_EQ(report.edited_field.after_cursor, "ne");
  EXPECT_EQ(report.app.bundle_id, "com.example.chat");
  EXPECT_FALSE(report.app.name);
  EXPECT_EQ(report.app.window_title, "Other");
}

// The controller's schedule against the simulated desktop: the field is read until the pasted
// text shows (every 100 ms), then once a second, each read handed to the tracker.
class TrackedField : public DesktopTest {
 public:
  static constexpr int kChat = 6161;

  // Builds an application with one window and one text area, brings it to the front and focuses
  // both, so that reading a snapshot lands on field_. Tests then edit field_ or take the
  // application from the front.
  void SetUp() override {
    DesktopTest::SetUp();
    os::RunningApplication chat;
    chat.pid = kChat;
    chat.bundle_identifier = "com.example.chat";
    chat.localized_name = "Chat";
    os::sim::workspace().add_application(chat);
    os::sim::workspace().set_frontmost(kChat);
    app_ = os::sim::accessibility().application(kChat);
    auto window = app_->add_child("AXWindow");
    window->set("AXTitle", "General");
    app_->focus_window(window);
    field_ = window->add<os::sim::TextField>("AXTextArea", "");
    app_->focus(field_);
  }

  // Starts watching for `inserted`; verdicts land in verdicts_ with the second they came at.
  void watch(std::string inserted) {
    // Kept in a member because the delayed reads still need it after watch has returned.
    inserted_ = std::move(inserted);
    read_until_shown(0);
  }

  // `reads` counts the reads already made. The first is immediate and the tenth comes at 900 ms;
  // if that one misses too, nothing more is scheduled and tracker_ stays empty. The tracker starts
  // at the time of the read that found the text, so its time limit runs from there and not from
  // watch.
  void read_until_shown(int reads) {
    auto snapshot = insertion::read_field_snapshot();
    if (snapshot && snapshot->full_text.find(inserted_) != std::string::npos) {
      tracker_ = EditTracker::start(inserted_, *snapshot, executor_.now());
      executor_.post_after(seconds(1), [this] { poll(); });
      return;
    }
    if (reads + 1 < 10)
      executor_.post_after(milliseconds(100), [this, reads] { read_until_shown(reads + 1); });
  }

  // Needs tracker_ to be set, which holds because read_until_shown schedules the first poll right
  // after filling it. Each poll schedules the next only on KeepPolling, so one watch records at
  // most one verdict.
  void poll() {
    PollResult result = tracker_->on_poll(insertion::read_field_snapshot(), executor_.now());
    if (std::holds_alternative<KeepPolling>(result)) {
      executor_.post_after(seconds(1), [this] { poll(); });
      return;
    }
    verdicts_.emplace_back(verdict_of(result), elapsed_ms());
  }

  // Stamps the key with the simulated time and leaves the field alone; a test empties the field
  // itself to imitate sending. tracker_ must already be set.
  void press(bool ordinary) {
    tracker_->last_key = edit_tracker::LastKey{ordinary, executor_.now()};
  }

  std::shared_ptr<os::sim::AxApplication> app_;
  std::shared_ptr<os::sim::TextField> field_;
  std::string inserted_;
  std::optional<EditTracker> tracker_;
  std::vector<std::pair<std::string, long long>> verdicts_;
};

// Reads at 0, 100 and 200 ms miss the text, which appears at 250 ms; the read at 300 ms finds it.
// Polls follow from 1.3 s, and the fifteenth, at 15.3 s, hits the limit. Time runs on to 20.35 s,
// so a second verdict would show up.
TEST_F(TrackedField, AnUntouchedInsertionTimesOutAfterFifteenSeconds) {
  LogCapture logs;
  field_->set_text("Meeting notes: ");
  watch("ship it");
  executor_.advance(milliseconds(250));
  EXPECT_FALSE(tracker_);
  field_->set_text("Meeting notes: ship it");
  executor_.advance(milliseconds(100));
  ASSERT_TRUE(tracker_);
  executor_.advance(seconds(20));
  EXPECT_EQ(verdicts_,
            (std::vector<std::pair<std::string, long long>>{{"stop unchanged", 15'300}}));
  EXPECT_EQ(logs.messages_starting_with("edit-track: dropped"),
            std::vector<std::string>{
                "edit-track: dropped (unchanged) reason=timeout added=0 removed=0 changed=0"});
}

// The text is there at once, so polls fall on whole seconds. The change at 2.5 s is seen at 3 s,
// the focus goes at 3.5 s, and the poll at 4 s finds no field and reports the text seen at 3 s.
TEST_F(TrackedField, AFixedWordIsReportedWhenTheFocusLeaves) {
  field_->set_text("Call Jon tomorrow");
  watch("Call Jon tomorrow");
  executor_.advance(milliseconds(2'500));
  field_->set_text("Call John tomorrow");
  executor_.advance(seconds(1));
  os::sim::workspace().set_frontmost(std::nullopt);
  executor_.advance(seconds(5));
  ASSERT_EQ(verdicts_.size(), 1u);
  EXPECT_EQ(verdicts_[0], (std::pair<std::string, long long>{"report Call John tomorrow", 4'000}));
}

// The edit made at 1.5 s is seen by the poll at 2 s. Return and the emptied field follow at 2.7 s,
// so the poll at 3 s finds a key 300 ms old and reports the text stored at 2 s. Without the poll
// in between, the edited text would never have been seen.
TEST_F(TrackedField, AMessageSentWithReturnReportsTheTextBeforeSending) {
  field_->set_text("lets meet at the cafe");
  watch("lets meet at the cafe");
  executor_.advance(milliseconds(1'500));
  field_->set_text("let's meet at the café");
  executor_.advance(milliseconds(1'000));  // read at 2 s
  executor_.advance(milliseconds(200));
  press(false);
  field_->set_text("");
  executor_.advance(seconds(5));
  ASSERT_EQ(verdicts_.size(), 1u);
  EXPECT_EQ(verdicts_[0],
            (std::pair<std::string, long long>{"report let's meet at the café", 3'000}));
}

// Five seconds is well past the tenth and last read at 900 ms, so the search has given up and no
// poll was scheduled.
TEST_F(TrackedField, AFieldThatNeverShowsThePastedTextIsNotTracked) {
  field_->set_text("something else");
  watch("pasted");
  executor_.advance(seconds(5));
  EXPECT_FALSE(tracker_);
  EXPECT_TRUE(verdicts_.empty());
}

}  // namespace
}  // namespace tq::test

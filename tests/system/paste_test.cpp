/*
 * Drives clipboard pastes on a simulated desktop with a manual clock and checks to the millisecond
 * when the keystroke goes out, when the caller hears the outcome and when the user's text returns.
 * A paste writes a promised text, posts the keystroke, watches for the target's read, then
 * restores its backup or parks it for the paste after it. The clipboard lock, its waiter count and
 * the pending-restore slot are shared between pastes, so the tests look at them as well as at the
 * pasteboard. Table tests call new_case first, then set the target's behaviour or a fault, start
 * the paste and move time forward.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "support/log_capture.h"
#include "system/trigger.h"

namespace tq::test {
namespace {

using insertion::PasteOutcome;
using os::sim::PasteboardFault;
using std::chrono::milliseconds;

constexpr int kPasteApp = 4242;

// Adds to the desktop fixture a text application that receives the keystroke, and "mine" as the
// text the user had copied. A paste that gets as far as writing replaces "mine", so finding it
// again afterwards means that a restore took place.
class PasteTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    target_ = os::sim::launch_text_app(kPasteApp, "com.example.notes", "Notes");
    os::sim::pasteboard().copy_text("mine");
  }

  // A new case of a table: a fresh desktop with the target in front, time counted from now.
  void new_case() {
    // The new desktop comes before the launch, so the previous case's target is gone and target_
    // must be assigned again. Nothing is copied here: a case that needs the user's "mine" copies
    // it after this call.
    fresh_desktop();
    start_ = executor_.now();
    // Posted events take their time from the manual executor, which lets key_downs() be compared
    // with exact milliseconds since start_.
    os::sim::synthetic_events().set_clock([this] { return executor_.now(); });
    target_ = os::sim::launch_text_app(kPasteApp, "com.example.notes", "Notes");
  }

  // Takes a time since start_ and advances by what is left of it: with the clock at 60,
  // advance_to(1010) moves 950 ms. The times in a test must not decrease, because an earlier one
  // would give a negative step.
  void advance_to(long long ms) { executor_.advance(start_ + milliseconds(ms) - executor_.now()); }

  std::vector<std::string> warnings(const LogCapture& logs) const {
    std::vector<std::string> out;
    for (const auto& e : logs.at_level(log::Level::Warn)) out.push_back(e.message);
    return out;
  }

  // Parking, carrying forward and skipping a backup are reported at this level. Tests use these
  // messages to tell which path a paste took when the pasteboard ends up the same either way.
  std::vector<std::string> infos(const LogCapture& logs) const {
    std::vector<std::string> out;
    for (const auto& e : logs.at_level(log::Level::Info)) out.push_back(e.message);
    return out;
  }

  os::sim::TextApp target_;
};

TEST_F(PasteTest, TheTextLandsAndTheUserTextIsBack950MsAfterTheKeystroke) {
  auto outcome = paste("hello");
  // Runs the work that is due without moving the clock: the text is written, but the keystroke,
  // due at 60 ms, is not yet posted.
  executor_.run_until_idle();
  // The item promises the text and marks itself transient; nothing has been read yet.
  EXPECT_EQ(os::sim::pasteboard().types(),
            (std::vector<std::string>{"public.utf8-plain-text", "org.nspasteboard.TransientType"}));
  EXPECT_EQ(os::sim::pasteboard().provider_requests(), 0);
  EXPECT_TRUE(key_downs().empty());

  advance_to(60);
  EXPECT_EQ(key_downs(), (std::vector<std::pair<std::uint16_t, long long>>{{9, 60}}));
  const auto posted = os::sim::synthetic_events().posted();
  ASSERT_EQ(posted.size(), 2u);
  for (const auto& key : posted) {
    EXPECT_EQ(key.event.flags, os::kFlagCommand);
    EXPECT_EQ(key.event.user_data, platform::kOwnEventMarker);
    EXPECT_TRUE(key.reached_app);
  }
  EXPECT_EQ(target_.field->text(), "hello");
  // The caller hears of the keystroke at once; the paste goes on holding the lock.
  EXPECT_EQ(*outcome, PasteOutcome::Ok);

  advance_to(1009);
  // The 950 ms count from the keystroke, not from the start: 60 + 950 = 1010. One millisecond
  // earlier the dictated text and the lock are both still in place.
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "hello");
  EXPECT_TRUE(insertion::CLIPBOARD_DANCE_LOCK().locked());
  advance_to(1010);
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
  EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());
  EXPECT_TRUE(os::sim::input_sources().selections().empty()) << "an ordinary layout stays";
}

// The caller hears Ok as the target reads the text, and Failed at the horizon when nothing did.
TEST_F(PasteTest, TheRestoreWaitsForTheTargetsReadOrParksAtTheHorizon) {
  struct Case {
    const char* name;
    std::optional<long long> read_after_ms;  // none: the target never reads
    long long heard_at_ms;
    PasteOutcome outcome;
    long long ends_at_ms;
    bool restored;
  };
  // Times count from the start, with the keystroke at 60. The expected ends fit a check every 50
  // ms after it, a watch of at least 800 ms and a last wait of 150 ms: a read at 360 still ends at
  // 860 + 150 = 1010, while a read at 1290 is seen at 1310 and ends at 1460. With no read, the
  // horizon closes the paste at 60 + 5000 = 5060.
  const Case cases[] = {
      {"reads at once", 0, 60, PasteOutcome::Ok, 1010, true},
      {"reads after 300 ms", 300, 360, PasteOutcome::Ok, 1010, true},
      {"reads after 1230 ms", 1230, 1290, PasteOutcome::Ok, 1460, true},
      {"never reads", std::nullopt, 5060, PasteOutcome::Failed, 5060, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_case();
    if (!c.read_after_ms) {
      target_.field->never_read_pasteboard();
    } else if (*c.read_after_ms > 0) {
      target_.field->read_pasteboard_after(executor_, milliseconds(*c.read_after_ms));
    }
    const auto user_count = os::sim::pasteboard().copy_text("mine");
    LogCapture logs;
    auto outcome = paste("hello");
    advance_to(c.heard_at_ms - 1);
    EXPECT_FALSE(outcome->has_value());
    advance_to(c.heard_at_ms);
    EXPECT_EQ(*outcome, c.outcome);
    // The maximum keeps time from running backwards when a paste ends at the moment it is heard:
    // in the last case 5060 - 1 lies before 5060. There the lock must already be free, which the
    // comparison below expresses.
    advance_to(std::max(c.heard_at_ms, c.ends_at_ms - 1));
    EXPECT_EQ(insertion::CLIPBOARD_DANCE_LOCK().locked(), c.ends_at_ms > c.heard_at_ms);
    advance_to(c.ends_at_ms);
    EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());
    if (c.restored) {
      EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
      EXPECT_EQ(target_.field->text(), "hello");
      EXPECT_FALSE(insertion::pending_restore_slot()->has_value());
    } else {
      // read_text acts as a named reader and gets the promised text, where peek_text shows nothing
      // for a promise that no one has read.
      EXPECT_EQ(os::sim::pasteboard().read_text("user"), "hello") << "the dictated text stays";
      // The backup is parked with the change count of the paste's own write, one above that of the
      // user's copy. The next paste can tell from it whether anyone has written since.
      EXPECT_EQ(*insertion::pending_restore_slot(),
                (insertion::ClipboardBackup{"mine", user_count + 1}));
      EXPECT_EQ(infos(logs).back(), "paste not consumed within horizon → parking clipboard backup");
      EXPECT_EQ(warnings(logs),
                std::vector<std::string>{"paste not read by the target within horizon → failed"});
    }
  }
}

// Only a paste whose text the program still held unread at the horizon failed: when another
// program wrote to the pasteboard meanwhile, what the target pasted is unknown and that content
// stays. A read after the horizon comes too late to change the outcome, which is heard once.
TEST_F(PasteTest, AnUnreadPasteFailsAtTheHorizonWhileThePasteboardStillHoldsItsText) {
  struct Case {
    const char* name;
    std::optional<long long> read_after_ms;  // none: never
    bool copied_meanwhile;
    PasteOutcome outcome;
    std::string field;
    std::string pasteboard;
  };
  const Case cases[] = {
      {"never reads", std::nullopt, false, PasteOutcome::Failed, "", "hello"},
      {"another program copies meanwhile", std::nullopt, true, PasteOutcome::Ok, "", "newer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_case();
    if (c.read_after_ms) {
      target_.field->read_pasteboard_after(executor_, milliseconds(*c.read_after_ms));
    } else {
      target_.field->never_read_pasteboard();
    }
    os::sim::pasteboard().copy_text("mine");
    // A vector rather than a single value, so that a second report would show. The check is
    // repeated at 8000, well past the horizon, for the same reason.
    std::vector<PasteOutcome> heard;
    insertion::insert_via_paste_guarded(executor_, "hello", auth_, revision(),
                                        [&heard](PasteOutcome o) { heard.push_back(o); });
    if (c.copied_meanwhile) {
      advance_to(500);
      os::sim::pasteboard().copy_text("newer");
    }
    advance_to(5059);
    EXPECT_TRUE(heard.empty());
    advance_to(5060);
    EXPECT_EQ(heard, std::vector<PasteOutcome>{c.outcome});
    EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());
    advance_to(8000);
    EXPECT_EQ(heard, std::vector<PasteOutcome>{c.outcome});
    EXPECT_EQ(target_.field->text(), c.field);
    EXPECT_EQ(os::sim::pasteboard().read_text("user"), c.pasteboard);
  }
}

// A target that still holds the keystroke at the horizon (busy, or stopped) reads the text once it
// gets to it: the paste waits on for that read, which is then a paste served (no copied card) and
// the person's text comes back; a target that gets to it only past the limit fails there.
TEST_F(PasteTest, APasteWaitsPastTheHorizonForATargetThatStillHoldsItsKeystroke) {
  struct Case {
    const char* name;
    long long read_after_ms;
    long long heard_at_ms;
    PasteOutcome outcome;
    std::string pasteboard;
  };
  // The horizon is at 5060 and the limit at 60 + 60000 = 60060. Reads at 6060 and 20060 fall
  // between the two and are reported as they happen. The read at 70060 comes after the paste was
  // closed as failed.
  const Case cases[] = {
      {"reads a second after the horizon", 6000, 6060, PasteOutcome::Ok, "mine"},
      {"reads twenty seconds late", 20000, 20060, PasteOutcome::Ok, "mine"},
      {"reads only past the limit", 70000, 60060, PasteOutcome::Failed, "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_case();
    // A delayed target counts as one that still holds its keystroke. With never_read_pasteboard
    // the paste would fail at 5060 instead of waiting on.
    target_.field->read_pasteboard_after(executor_, milliseconds(c.read_after_ms));
    os::sim::pasteboard().copy_text("mine");
    LogCapture logs;
    std::vector<PasteOutcome> heard;
    insertion::insert_via_paste_guarded(executor_, "hello", auth_, revision(),
                                        [&heard](PasteOutcome o) { heard.push_back(o); });
    advance_to(c.heard_at_ms - 1);
    EXPECT_TRUE(heard.empty());
    advance_to(c.heard_at_ms);
    EXPECT_EQ(heard, std::vector<PasteOutcome>{c.outcome});
    // 75000 lies past the latest read at 70060. The field therefore holds "hello" in the failed
    // case too, since the dictated text was left on the pasteboard for the target to find, but the
    // outcome already reported does not change.
    advance_to(75000);
    EXPECT_EQ(heard, std::vector<PasteOutcome>{c.outcome});
    EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());
    EXPECT_EQ(target_.field->text(), "hello");
    EXPECT_EQ(os::sim::pasteboard().read_text("user"), c.pasteboard);
    const auto said = infos(logs);
    EXPECT_EQ(std::count(said.begin(), said.end(),
                         "paste: target pid=" + std::to_string(kPasteApp) +
                             " has not turned its main loop since the keystroke → waiting for its "
                             "read"),
              1);
  }
}

// The copied card of a paste nobody read copies the text that is already there: the pasteboard
// is left as the paste left it, so the person's text, parked, comes back after the next paste.
// Any other text is written as always.
TEST_F(PasteTest, CopyingTheTextOfAnUnreadPasteKeepsItsParkedBackup) {
  target_.field->never_read_pasteboard();
  auto first = paste("unread");
  advance_to(5060);
  ASSERT_EQ(*first, PasteOutcome::Failed);
  // The parked backup carries this same count. A further write, even of an equal text, would part
  // the two numbers and make the backup useless to the next paste, so copying "unread" below must
  // leave the count alone.
  const auto left = os::sim::pasteboard().change_count();
  ASSERT_EQ(*insertion::pending_restore_slot(), (insertion::ClipboardBackup{"mine", left}));

  for (int copies = 0; copies < 2; ++copies) {
    EXPECT_TRUE(insertion::copy_to_clipboard("unread"));
    EXPECT_EQ(os::sim::pasteboard().change_count(), left);
  }
  EXPECT_EQ(os::sim::pasteboard().read_text("person"), "unread");

  target_.field->read_pasteboard_at_once();
  LogCapture logs;
  auto second = paste("read");
  // The second paste starts at 5060, types at 5120 and restores at 5120 + 950 = 6070. It carries
  // "mine" forward instead of taking "unread" from the pasteboard as a new backup.
  advance_to(5060 + 1010);
  EXPECT_EQ(*second, PasteOutcome::Ok);
  EXPECT_EQ(target_.field->text(), "read");
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
  EXPECT_EQ(infos(logs), std::vector<std::string>{"carrying parked clipboard backup forward"});

  // Once another paste wrote, the same text is an ordinary copy.
  EXPECT_TRUE(insertion::copy_to_clipboard("unread"));
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "unread");
}

// The three are queued before time moves, and each types 60 ms after it gets the lock: at 60, 120
// and 180. The first two see a waiter and park instead of staying for 950 ms, so the waiter count
// falls 2, 1, 0 and the third restores at 180 + 950 = 1130. What returns is "mine", not "first "
// or "second ", because the backup is passed along and not taken afresh.
TEST_F(PasteTest, PastesStartedTogetherRunInTurnAndTheLastRestoresTheFirstBackup) {
  LogCapture logs;
  auto first = paste("first ");
  auto second = paste("second ");
  auto third = paste("third");
  executor_.run_until_idle();
  EXPECT_TRUE(insertion::CLIPBOARD_DANCE_LOCK().locked());
  EXPECT_EQ(insertion::CLIPBOARD_DANCE_WAITERS().load(), 2u);

  // The first parks at its first check, right after its keystroke, and hands the lock over.
  advance_to(60);
  EXPECT_EQ(*first, PasteOutcome::Ok);
  EXPECT_EQ(insertion::CLIPBOARD_DANCE_WAITERS().load(), 1u);
  advance_to(120);
  EXPECT_EQ(*second, PasteOutcome::Ok);
  EXPECT_EQ(insertion::CLIPBOARD_DANCE_WAITERS().load(), 0u);

  advance_to(180 + 949);
  EXPECT_EQ(key_downs(),
            (std::vector<std::pair<std::uint16_t, long long>>{{9, 60}, {9, 120}, {9, 180}}));
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "third");
  advance_to(180 + 950);
  EXPECT_EQ(*third, PasteOutcome::Ok);
  EXPECT_EQ(target_.field->text(), "first second third");
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
  EXPECT_EQ(infos(logs), (std::vector<std::string>{
                             "parking clipboard backup: next dance queued",
                             "carrying parked clipboard backup forward",
                             "parking clipboard backup: next dance queued",
                             "carrying parked clipboard backup forward",
                         }));
}

// The next take's paste, started at any moment after this one reported its keystroke: while
// it watches the target read, during its last wait before the restore, or after it ended.
TEST_F(PasteTest, APasteStartedWhileThePreviousOneRestoresRunsNextAndTheUserTextComesBack) {
  struct Case {
    const char* name;
    long long second_at_ms;
    long long second_keystroke_ms;
    bool handed_over;
  };
  // The first paste looks for a waiter every 50 ms from its keystroke at 60. A second started at
  // 60 is seen at 110 and types at 170; one started at 500 is seen at 510 and types at 570. At 900
  // the watch is over and the lock is kept until 1010, hence 1070. At 1100 the lock is free, hence
  // 1160.
  const Case cases[] = {
      {"the moment the first reported", 60, 170, true},
      {"while the first watches the read", 500, 570, true},
      {"during the first's last wait", 900, 1070, false},
      {"after the first ended", 1100, 1160, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_case();
    os::sim::pasteboard().copy_text("mine");
    LogCapture logs;
    auto first = paste("first ");
    advance_to(60);
    ASSERT_EQ(*first, PasteOutcome::Ok);
    EXPECT_EQ(target_.field->text(), "first ");
    EXPECT_TRUE(insertion::CLIPBOARD_DANCE_LOCK().locked());

    advance_to(c.second_at_ms);
    auto second = paste("second");
    advance_to(c.second_keystroke_ms - 1);
    EXPECT_FALSE(second->has_value());
    advance_to(c.second_keystroke_ms);
    EXPECT_EQ(*second, PasteOutcome::Ok);
    EXPECT_EQ(key_downs(), (std::vector<std::pair<std::uint16_t, long long>>{
                               {9, 60}, {9, c.second_keystroke_ms}}));
    EXPECT_EQ(target_.field->text(), "first second");

    advance_to(c.second_keystroke_ms + 950);
    EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
    EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());
    EXPECT_EQ(insertion::CLIPBOARD_DANCE_WAITERS().load(), 0u);
    // Without a handover the log stays empty: the first paste restored "mine" itself and the
    // second took its own backup of it. The final text is the same either way, so the messages are
    // what tells the two paths apart.
    const std::vector<std::string> handover = {"parking clipboard backup: next dance queued",
                                               "carrying parked clipboard backup forward"};
    EXPECT_EQ(infos(logs), c.handed_over ? handover : std::vector<std::string>{});
  }
}

// The application reads the pasteboard some time after the keystroke, and a second result comes
// while it has not yet: the second paste must not put its text there before the first was read.
TEST_F(PasteTest, ASecondPasteWaitsUntilATargetThatReadsLateHasReadTheFirstText) {
  // The longest delay stays below the 5000 ms horizon, so the first paste ends because it was read
  // and not because it gave up.
  const long long delays_ms[] = {500, 1500, 3000};
  for (long long delay : delays_ms) {
    SCOPED_TRACE("the target reads " + std::to_string(delay) + " ms after the keystroke");
    new_case();
    target_.field->read_pasteboard_after(executor_, milliseconds(delay));
    os::sim::pasteboard().copy_text("mine");
    LogCapture logs;
    auto first = paste("first ");
    advance_to(60);
    EXPECT_FALSE(first->has_value()) << "heard at the read, not at the keystroke";
    advance_to(100);
    auto second = paste("second");

    // The first read comes at 60 + delay; the second paste writes at the next check after it.
    const long long first_read = 60 + delay;
    advance_to(first_read - 1);
    EXPECT_EQ(os::sim::pasteboard().peek_text(), std::nullopt) << "the first text, still promised";
    EXPECT_EQ(key_downs().size(), 1u);
    // Allows up to 50 ms for the next check and 60 ms from the second write to its keystroke. With
    // a delay of 1500 the read comes at 1560 and the second keystroke is due by 1670.
    advance_to(first_read + 50 + 60);
    EXPECT_EQ(*first, PasteOutcome::Ok);
    ASSERT_EQ(key_downs().size(), 2u);
    EXPECT_GT(key_downs()[1].second, first_read);
    const auto after_second_write = os::sim::pasteboard().change_count();

    advance_to(key_downs()[1].second + delay + 950);
    EXPECT_EQ(*second, PasteOutcome::Ok);
    // Picks the reads by reader name, so the check concerns the target alone: one read for each
    // keystroke, each with its own text.
    std::vector<std::optional<std::string>> read_by_target;
    for (const auto& read : os::sim::pasteboard().reads()) {
      if (read.reader == "application " + std::to_string(kPasteApp)) {
        read_by_target.push_back(read.text);
      }
    }
    EXPECT_EQ(read_by_target, (std::vector<std::optional<std::string>>{"first ", "second"}));
    EXPECT_EQ(target_.field->text(), "first second");
    EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
    EXPECT_EQ(os::sim::pasteboard().change_count(), after_second_write + 1)
        << "the person's text comes back once, at the end";
    EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());
    EXPECT_EQ(infos(logs), (std::vector<std::string>{"parking clipboard backup: next dance queued",
                                                     "carrying parked clipboard backup forward"}));
  }
}

// A target that never reads holds the next paste no longer than the running paste's horizon.
TEST_F(PasteTest, ASecondPasteWaitsNoLongerThanTheHorizonOfATargetThatNeverReads) {
  target_.field->never_read_pasteboard();
  LogCapture logs;
  auto first = paste("first ");
  advance_to(60);
  // Changed once the first keystroke has gone out, so the first text stays unread while the second
  // is read at once.
  target_.field->read_pasteboard_at_once();
  auto second = paste("second");
  advance_to(5059);
  EXPECT_EQ(key_downs().size(), 1u);
  advance_to(5060 + 60);
  // The first paste gives up at 5060 and frees the lock; the second writes then and types 60 ms
  // later, at 5120. Its restore brings back "mine", which the first had parked.
  EXPECT_EQ(key_downs(), (std::vector<std::pair<std::uint16_t, long long>>{{9, 60}, {9, 5120}}));
  EXPECT_EQ(*first, PasteOutcome::Failed);
  EXPECT_EQ(*second, PasteOutcome::Ok);
  advance_to(5120 + 950);
  EXPECT_EQ(target_.field->text(), "second");
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
  EXPECT_EQ(infos(logs), (std::vector<std::string>{
                             "paste not consumed within horizon → parking clipboard backup",
                             "carrying parked clipboard backup forward"}));
}

TEST_F(PasteTest, WhatAnotherProgramCopiedMeanwhileIsNeverOverwritten) {
  LogCapture logs;
  auto outcome = paste("hello");
  advance_to(500);
  // This copy moves the change count on, so users_copy - 1 is the count of the paste's own write.
  // The restore sees that the two differ and leaves the newer text alone.
  const auto users_copy = os::sim::pasteboard().copy_text("copied meanwhile");
  advance_to(1010);
  EXPECT_EQ(*outcome, PasteOutcome::Ok);
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "copied meanwhile");
  EXPECT_EQ(infos(logs).back(), "skip clipboard restore: changeCount moved " +
                                    std::to_string(users_copy - 1) + " → " +
                                    std::to_string(users_copy));
}

TEST_F(PasteTest, AParkedBackupIsDroppedWhenThePasteboardChangedBeforeTheNextPaste) {
  target_.field->never_read_pasteboard();
  auto first = paste("one");
  advance_to(5060);
  EXPECT_EQ(*first, PasteOutcome::Failed);
  ASSERT_TRUE(insertion::pending_restore_slot()->has_value());

  // "mine" was parked under the count of the first paste's write, and this copy moves the count
  // past it. The second paste then backs up "newer" and brings that back instead.
  os::sim::pasteboard().copy_text("newer");
  target_.field->read_pasteboard_at_once();
  LogCapture logs;
  auto second = paste("two");
  advance_to(5060 + 1010);
  EXPECT_EQ(*second, PasteOutcome::Ok);
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "newer");
  for (const auto& message : infos(logs))
    EXPECT_NE(message, "carrying parked clipboard backup forward");
}

TEST_F(PasteTest, AnImageOnlyPasteboardHasNoBackupAndKeepsTheDictatedText) {
  // An image gives no text to back up. The paste still lands, but it has nothing to restore or to
  // park.
  os::sim::pasteboard().copy_image();
  auto outcome = paste("hello");
  advance_to(1010);
  EXPECT_EQ(*outcome, PasteOutcome::Ok);
  EXPECT_EQ(target_.field->text(), "hello");
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "hello");
  EXPECT_FALSE(insertion::pending_restore_slot()->has_value());
}

TEST_F(PasteTest, AnInputMethodIsSwitchedToTheAsciiLayoutAroundTheKeystroke) {
  struct Case {
    const char* name;
    os::sim::InputSourceInfo current;
    long long keystroke_at_ms;
    std::vector<std::string> selections;
  };
  // Switching away from Pinyin adds 40 ms before the keystroke, which then comes at 100 instead of
  // 60. Two selections are expected, to the ABC layout and back, while an ordinary layout causes
  // none.
  const Case cases[] = {
      {"ordinary layout", os::sim::abc_layout(), 60, {}},
      {"Pinyin",
       os::sim::pinyin_input_method(),
       100,
       {"com.apple.keylayout.ABC", "com.apple.inputmethod.SCIM.ITABC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_case();
    os::sim::input_sources().set_current(c.current);
    auto outcome = paste("hello");
    advance_to(c.keystroke_at_ms);
    EXPECT_EQ(key_downs(),
              (std::vector<std::pair<std::uint16_t, long long>>{{9, c.keystroke_at_ms}}));
    EXPECT_EQ(os::sim::input_sources().current_id(),
              c.selections.empty() ? c.current.id : std::string("com.apple.keylayout.ABC"));
    advance_to(c.keystroke_at_ms + 950);
    EXPECT_EQ(*outcome, PasteOutcome::Ok);
    EXPECT_EQ(os::sim::input_sources().selections(), c.selections);
    EXPECT_EQ(os::sim::input_sources().current_id(), c.current.id);
  }
}

TEST_F(PasteTest, AnAccountChangeBeforeTheKeystrokeStopsThePasteAndRestores) {
  struct Case {
    const char* name;
    bool pinyin;
    std::optional<long long> sign_out_at_ms;  // none: before the paste starts
    PasteOutcome outcome;
    bool keystroke;
  };
  // The keystroke is due at 60, or at 100 with Pinyin. Signing out at 30 falls between the write
  // and the keystroke, and at 80 between the switch and the keystroke. At 200 the keystroke is
  // out, so the paste runs to its normal end.
  const Case cases[] = {
      {"before the start", false, std::nullopt, PasteOutcome::Stale, false},
      {"after the write", false, 30, PasteOutcome::Stale, false},
      {"after the input-source switch", true, 80, PasteOutcome::Stale, false},
      {"after the keystroke", false, 200, PasteOutcome::Ok, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_case();
    if (c.pinyin) os::sim::input_sources().set_current(os::sim::pinyin_input_method());
    const auto count = os::sim::pasteboard().copy_text("mine");
    // Read before the sign-out, so the first case hands over a revision that is already out of
    // date when the paste starts. The insertion function is called directly in order to pass this
    // value.
    const std::uint64_t started_with = revision();
    if (!c.sign_out_at_ms) sign_out();
    auto outcome = std::make_shared<std::optional<PasteOutcome>>();
    insertion::insert_via_paste_guarded(executor_, "hello", auth_, started_with,
                                        [outcome](PasteOutcome o) { *outcome = o; });
    if (c.sign_out_at_ms) {
      advance_to(*c.sign_out_at_ms);
      sign_out();
    }
    advance_to(1010);
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(!key_downs().empty(), c.keystroke);
    EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
    // An outdated start stops before the write, so the count is still that of the user's copy. The
    // text alone could not show this, because a stop after the write also ends with "mine", by way
    // of a restore.
    if (!c.sign_out_at_ms) {
      EXPECT_EQ(os::sim::pasteboard().change_count(), count) << "nothing touched";
    }
    EXPECT_EQ(os::sim::input_sources().current_id(),
              c.pinyin ? "com.apple.inputmethod.SCIM.ITABC" : "com.apple.keylayout.ABC");
  }
}

TEST_F(PasteTest, SigningOutWhileAPasteWaitsForTheLockLeavesThePasteboardAlone) {
  const auto before = os::sim::pasteboard().change_count();
  auto first = paste("first");
  auto second = paste("second");
  // At 30 the first paste has written but not typed, and the second waits for the lock. At 60 the
  // first finds the account changed, restores and lets go; the second then gets its turn and stops
  // before writing.
  advance_to(30);
  sign_out();
  advance_to(60);
  EXPECT_EQ(*first, PasteOutcome::Stale);
  EXPECT_EQ(*second, PasteOutcome::Stale);
  // The first paste's own write and its restore; the second wrote nothing.
  EXPECT_EQ(os::sim::pasteboard().change_count(), before + 2);
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "mine");
  EXPECT_TRUE(key_downs().empty());
}

TEST_F(PasteTest, EveryFailingCallEndsThePasteReleasesTheLockAndKeepsTheUserText) {
  struct Case {
    const char* name;
    std::function<void()> inject;
    PasteOutcome outcome;
    std::vector<std::string> warnings;
    bool keystroke;
    // The backup read itself failed: the paste goes on without a backup, as designed, and the
    // dictated text stays on the pasteboard.
    bool user_text_kept = true;
  };
  // Returns an action instead of arming the fault at once. The loop runs it after new_case, so
  // that the fault lands on that case's own pasteboard.
  auto fail = [](PasteboardFault fault, int skip = 0) {
    return [fault, skip] { os::sim::pasteboard().fail_next(fault, skip); };
  };
  // A refused step on the way to the keystroke fails the paste, except where the text can still
  // land: without a backup, without the transient marker or without the input-source switch. A
  // key-up event that cannot be created fails it as well, although the target has already seen the
  // key go down, so that case expects a keystroke.
  const Case cases[] = {
      {"pasteboard unreachable",
       fail(PasteboardFault::Reach),
       PasteOutcome::Failed,
       {"clipboard open failed: the general pasteboard is not available"},
       false},
      {"backup read", fail(PasteboardFault::ReadString), PasteOutcome::Ok, {}, true, false},
      {"data provider refused",
       fail(PasteboardFault::ItemSetDataProvider),
       PasteOutcome::Failed,
       {"pasteboard lazy write failed: setDataProvider rejected → abort paste"},
       false},
      {"transient marker refused",
       fail(PasteboardFault::ItemSetString),
       PasteOutcome::Ok,
       {"pasteboard transient marker write failed (continuing)"},
       true},
      {"writeObjects refused",
       fail(PasteboardFault::WriteObjects),
       PasteOutcome::Failed,
       {"pasteboard lazy write failed: writeObjects rejected → abort paste"},
       false},
      {"writeObjects and the write-back refused",
       [] {
         // Armed together: the first fault stops the paste's write, the second refuses the attempt
         // to put "mine" back. The backup is then parked, and the next paste returns it.
         os::sim::pasteboard().fail_next(PasteboardFault::WriteObjects);
         os::sim::pasteboard().fail_next(PasteboardFault::SetString);
       },
       PasteOutcome::Failed,
       {"pasteboard lazy write failed: writeObjects rejected → abort paste",
        "clipboard restore failed: the pasteboard refused the text → parking backup for the next "
        "session"},
       false},
      {"restore refused",
       fail(PasteboardFault::SetString),
       PasteOutcome::Ok,
       {"clipboard restore failed: the pasteboard refused the text → parking backup for the next "
        "session"},
       true},
      {"event source",
       [] { os::sim::synthetic_events().fail_next_source(); },
       PasteOutcome::Failed,
       {"synthesize ⌘V failed: create CGEventSource"},
       false},
      {"key-down event",
       [] { os::sim::synthetic_events().fail_next_event(); },
       PasteOutcome::Failed,
       {"synthesize ⌘V failed: create keyboard event"},
       false},
      {"key-up event",
       [] { os::sim::synthetic_events().fail_next_event(1); },
       PasteOutcome::Failed,
       {"synthesize ⌘V failed: create keyboard event"},
       true},
      {"current input source unavailable",
       [] {
         os::sim::input_sources().set_current(os::sim::pinyin_input_method());
         // Unlike the one-shot faults, this one stays on until the loop turns it off before the
         // next paste. The paste types all the same and gives no warning.
         os::sim::input_sources().fail_copy_current(true);
       },
       PasteOutcome::Ok,
       {},
       true},
      {"ASCII source not selectable",
       [] {
         os::sim::input_sources().set_current(os::sim::pinyin_input_method());
         os::sim::input_sources().fail_next_select(-50);
       },
       PasteOutcome::Ok,
       {"switch to ASCII input source failed: OSStatus -50"},
       true},
      {"input method not restorable",
       [] {
         os::sim::input_sources().set_current(os::sim::pinyin_input_method());
         // The 1 lets the first selection through, to the ASCII layout, and refuses the second,
         // back to the input method.
         os::sim::input_sources().fail_next_select(-50, 1);
       },
       PasteOutcome::Ok,
       {"restore input source failed: OSStatus -50"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_case();
    os::sim::pasteboard().copy_text("mine");
    c.inject();
    LogCapture logs;
    auto outcome = paste("hello");
    // Six seconds pass both the normal end at 1010 and the horizon at 5060, so one step suits
    // every case.
    executor_.advance(std::chrono::seconds(6));
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(warnings(logs), c.warnings);
    EXPECT_EQ(target_.field->paste_keystrokes() > 0, c.keystroke);
    EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());

    // The next paste is not blocked, and brings back a backup the failed one had to park.
    os::sim::input_sources().fail_copy_current(false);
    auto again = paste(" again");
    executor_.advance(std::chrono::seconds(6));
    EXPECT_EQ(*again, PasteOutcome::Ok);
    // After a failed backup read the first paste left "hello" behind, and the second backs that up
    // and restores it. In the other cases "mine" returns, whether the first paste kept or restored
    // it or the second carried it forward.
    EXPECT_EQ(os::sim::pasteboard().peek_text(), c.user_text_kept ? "mine" : "hello");
  }
}

TEST_F(PasteTest, AClipboardManagerReadsOnlyWhenItIgnoresTheTransientMarker) {
  struct Case {
    const char* name;
    bool honours_transient;
    bool manager_saw_dictation;
  };
  const Case cases[] = {
      {"honours the marker", true, false},
      {"ignores the marker", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_case();
    os::sim::pasteboard().set_clipboard_manager(os::sim::ClipboardManager{c.honours_transient});
    os::sim::pasteboard().copy_text("mine");
    // A target that never reads: only the manager could have served the text.
    target_.field->never_read_pasteboard();
    auto outcome = paste("hello");
    advance_to(60);
    bool saw = false;
    for (const auto& read : os::sim::pasteboard().reads()) {
      if (read.reader == "clipboard manager" && read.text == "hello") saw = true;
    }
    EXPECT_EQ(saw, c.manager_saw_dictation);
    // The manager reads as the item is written, before the keystroke: that is not the
    // target's read, so the paste waits for the horizon and did not land.
    advance_to(1010);
    // Had the manager's read counted as the target's, the paste would have ended at 1010 and freed
    // the lock.
    EXPECT_TRUE(insertion::CLIPBOARD_DANCE_LOCK().locked());
    advance_to(5060);
    EXPECT_EQ(*outcome, PasteOutcome::Failed);
    EXPECT_EQ(os::sim::pasteboard().read_text("user"), "hello");
  }
}

TEST_F(PasteTest, APasteDroppedWithItsExecutorReleasesTheLock) {
  {
    ManualExecutor doomed;
    insertion::insert_via_paste_guarded(doomed, "hello", auth_, revision(), nullptr);
    // At 30 the text is written and the keystroke still pending. Leaving the block destroys the
    // executor with that work in it, and the lock has to go too, or the paste below would wait for
    // good.
    doomed.advance(milliseconds(30));
    EXPECT_TRUE(insertion::CLIPBOARD_DANCE_LOCK().locked());
  }
  EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());
  auto outcome = paste("again");
  advance_to(1010);
  EXPECT_EQ(*outcome, PasteOutcome::Ok);
}

TEST_F(PasteTest, CopyingTellsWhetherTheTextWasWritten) {
  LogCapture logs;
  EXPECT_TRUE(insertion::copy_to_clipboard("copied"));
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "copied");
  // A plain copy lists the text type alone. It carries no transient marker, so a clipboard manager
  // that honours the marker is not told to skip it.
  EXPECT_EQ(os::sim::pasteboard().types(), std::vector<std::string>{"public.utf8-plain-text"});

  os::sim::pasteboard().fail_next(PasteboardFault::Reach);
  EXPECT_FALSE(insertion::copy_to_clipboard("unreachable"));
  // Both faults make the call return false, but with different warnings: the first could not reach
  // the pasteboard, the second reached it and had the text refused.
  os::sim::pasteboard().fail_next(PasteboardFault::SetString);
  EXPECT_FALSE(insertion::copy_to_clipboard("refused"));
  EXPECT_EQ(warnings(logs), (std::vector<std::string>{
                                "clipboard open failed: the general pasteboard is not available",
                                "clipboard write failed: the pasteboard refused the text",
                            }));
  EXPECT_FALSE(insertion::CLIPBOARD_DANCE_LOCK().locked());
}

}  // namespace
}  // namespace tq::test

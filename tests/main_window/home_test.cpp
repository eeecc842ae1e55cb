#include <QPointer>

#include <string>
#include <vector>

#include "kit/text.h"
#include "main_window_fixture.h"
#include "os/sim/pasteboard.h"

namespace tq::test {
namespace {

constexpr std::int64_t kNoon = 1'767'268'800;  // 2026-01-01 12:00 UTC

class Home : public MainWindowTest {
 protected:
  std::string copy_icon() { return icon_of("copy-last"); }
};

const std::string kHomeCopy = "talvo-quorl/icons/copy.svg";
const std::string kHomeCheck = "talvo-quorl/icons/check.svg";

TEST_F(Home, AnEmptyHistoryShowsZerosAndNoLastTranscription) {
  open();
  EXPECT_EQ(text_of("home-stats"), "0 min Total time 0 Characters 0 Sessions 0 min Time saved");
  EXPECT_FALSE(exists("home-last"));
}

TEST_F(Home, StatisticsCountOkRowsAndTheNewestRowShowsWhateverItsStatus) {
  history::NewEntry a = ok_entry("first");
  a.char_count = 1500;
  a.audio_ms = 60'000;
  add_entry(kNoon - 600, a);
  history::NewEntry b = ok_entry("second");
  b.kind = history::EntryKind::Correction;
  b.char_count = 500;
  b.audio_ms = 60'000;
  add_entry(kNoon - 300, b);
  open();
  EXPECT_EQ(text_of("home-stats"), "2 min Total time 2000 Characters 2 Sessions 8 min Time saved");
  EXPECT_EQ(text_of("home-last-text"), "second");
  EXPECT_EQ(text_of("home-kind"), "Correction");
  EXPECT_EQ(text_of("home-speed"), "1000 chars/min avg");
  close_view();

  history::NewEntry cancelled = ok_entry("");
  cancelled.status = history::EntryStatus::Cancelled;
  cancelled.kind = history::EntryKind::Translate;
  cancelled.char_count = 99;
  add_entry(kNoon - 60, cancelled);
  open();
  EXPECT_EQ(text_of("home-stats"), "2 min Total time 2000 Characters 2 Sessions 8 min Time saved");
  EXPECT_EQ(text_of("home-last-text"), "");
  EXPECT_EQ(text_of("home-kind"), "Translation");
}

// The open Home page follows what the controller writes: each take, its recording and a
// correction's rewrite show at once, and only the figures are made again.
TEST_F(Home, AnOpenHomePageShowsEachTakeAndRewriteAtOnce) {
  history::NewEntry first = ok_entry("first");
  first.char_count = 100;
  first.audio_ms = 30'000;
  add_entry(kNoon - 600, first);
  open();
  ASSERT_EQ(text_of("home-stats"), "0 min Total time 100 Characters 1 Sessions 0 min Time saved");
  const QPointer<QWidget> page = find("page-home");
  const QPointer<QWidget> cue = find("home-capsule-preview");
  const QPointer<QWidget> nav = find("nav-home");
  const int rebuilds = view().rebuild_count();

  // Four takes, as the controller writes them: the row, then its recording.
  std::int64_t last = 0;
  for (int i = 0; i < 4; ++i) {
    history::NewEntry take = ok_entry("take " + std::to_string(i));
    take.char_count = 200;
    take.audio_ms = 30'000;
    last = add_entry(kNoon - 300 + i * 60, take);
    history_->borrow_mut()->set_audio_path(last, home_.root() / "take.wav");
    settle();
    EXPECT_EQ(text_of("home-last-text"), "take " + std::to_string(i));
  }
  EXPECT_EQ(text_of("home-stats"), "2 min Total time 900 Characters 5 Sessions 2 min Time saved");
  // A correction rewrites the last row.
  history_->borrow_mut()->update_result(last, "take 3, corrected", "en", 300,
                                        history::EntryStatus::Ok);
  settle();
  EXPECT_EQ(text_of("home-last-text"), "take 3, corrected");
  EXPECT_EQ(text_of("home-stats"), "2 min Total time 1000 Characters 5 Sessions 2 min Time saved");

  EXPECT_EQ(view().rebuild_count(), rebuilds) << "the window is not made again";
  EXPECT_EQ(find("page-home"), page.data());
  EXPECT_EQ(find("home-capsule-preview"), cue.data());
  EXPECT_EQ(find("nav-home"), nav.data());

  // A history emptied by a prune leaves the zeros and no last transcription.
  history_->borrow_mut()->prune(0);
  settle();
  EXPECT_EQ(text_of("home-stats"), "0 min Total time 0 Characters 0 Sessions 0 min Time saved");
  EXPECT_FALSE(exists("home-last"));
}

TEST_F(Home, WithoutRecordedAudioTheCardSaysStoredLocally) {
  history::NewEntry e = ok_entry("typed");
  e.audio_ms = 0;
  add_entry(kNoon - 60, e);
  open();
  EXPECT_EQ(text_of("home-speed"), "Stored locally");
}

TEST_F(Home, TheCheckMarkLastsUntil1200MsAfterTheNewestCopy) {
  add_entry(kNoon - 60, ok_entry("copy me"));
  open();
  EXPECT_EQ(copy_icon(), kHomeCopy);
  ASSERT_TRUE(click("copy-last"));
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "copy me");
  EXPECT_EQ(copy_icon(), kHomeCheck);
  advance_ms(1000);
  ASSERT_TRUE(click("copy-last"));
  advance_ms(1000);  // the first copy's timer finds less than 1,200 ms since the second
  EXPECT_EQ(copy_icon(), kHomeCheck);
  advance_ms(199);
  EXPECT_EQ(copy_icon(), kHomeCheck);
  advance_ms(1);
  EXPECT_EQ(copy_icon(), kHomeCopy);
  EXPECT_FALSE(view().home_page().copied().has_value());
}

// A copy that did not reach the clipboard must not show the mark that says it did.
TEST_F(Home, AFailedCopyIsLoggedAndShowsNoCheckMark) {
  add_entry(kNoon - 60, ok_entry("copy me"));
  open();
  {
    LogCapture log;
    os::sim::pasteboard().set_unreachable(true);
    ASSERT_TRUE(click("copy-last"));
    EXPECT_EQ(log.messages_starting_with("clipboard open failed: ").size(), 1u);
    EXPECT_EQ(copy_icon(), kHomeCopy);
    EXPECT_FALSE(view().home_page().copied().has_value());
  }
  {
    LogCapture log;
    os::sim::pasteboard().set_unreachable(false);
    os::sim::pasteboard().fail_next(os::sim::PasteboardFault::SetString);
    ASSERT_TRUE(click("copy-last"));
    EXPECT_EQ(log.messages_starting_with("clipboard write failed: ").size(), 1u);
    EXPECT_EQ(copy_icon(), kHomeCopy);
  }
  ASSERT_TRUE(click("copy-last"));
  EXPECT_EQ(copy_icon(), kHomeCheck);
}

TEST_F(Home, ACopyOnTheHistoryPageReplacesTheHomeFeedback) {
  const std::int64_t id = add_entry(kNoon - 60, ok_entry("copy me"));
  open();
  ASSERT_TRUE(click("copy-last"));
  click("nav-history");
  advance_ms(300);
  ASSERT_TRUE(click("copy-" + std::to_string(id)));
  EXPECT_EQ(icon_of("copy-" + std::to_string(id)), kHomeCheck);
  click("nav-home");
  EXPECT_EQ(copy_icon(), kHomeCopy);
}

TEST_F(Home, ATimerThatOutlivesTheViewEndsQuietly) {
  add_entry(kNoon - 60, ok_entry("copy me"));
  open();
  ASSERT_TRUE(click("copy-last"));
  close_view();
  LogCapture log;
  // The feedback's timer still fires, finds no view and does nothing: no message, no command,
  // and the copied text stays where the copy put it.
  EXPECT_GE(executor_.advance(std::chrono::milliseconds(2000)), 1u);
  EXPECT_TRUE(log.events().empty());
  EXPECT_TRUE(sent_commands().empty());
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "copy me");
}

// A take of megabytes is the newest entry: the card shows its start, as many lines as a window
// shows, the last one ending with an ellipsis, and holds no more of it than those lines need;
// the copy button copies it whole. An ordinary long take is shown whole.
TEST_F(Home, TheNewestOfAVeryLongTakeShowsItsStartAndCopiesItWhole) {
  std::string huge;
  while (huge.size() < 5'000'000) huge += "A dictated sentence of a take that went on and on. ";
  add_entry(kNoon - 120, ok_entry(huge));
  open();
  auto* text = find_as<kit::Text>("home-last-text");
  ASSERT_NE(text, nullptr);
  EXPECT_LE(text->text().size(), 16u * 1024 + 3);
  EXPECT_TRUE(huge.starts_with(text->text().substr(0, text->text().size() - 3)));
  const std::vector<std::string> lines = text->lines(static_cast<float>(text->width()));
  EXPECT_EQ(lines.size(), 50u);
  EXPECT_TRUE(lines.back().ends_with("\u2026")) << lines.back();
  EXPECT_FLOAT_EQ(static_cast<float>(text->height()), 50 * text->line_height());
  ASSERT_TRUE(click("copy-last"));
  EXPECT_EQ(os::sim::pasteboard().peek_text(), huge);
  close_view();

  std::string minutes;
  while (minutes.size() < 2'000) minutes += "Some minutes of speech, shown whole. ";
  add_entry(kNoon - 60, ok_entry(minutes));
  open();
  text = find_as<kit::Text>("home-last-text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), minutes);
  const std::vector<std::string> whole = text->lines(static_cast<float>(text->width()));
  EXPECT_LT(whole.size(), 50u);
  EXPECT_FALSE(whole.back().ends_with("\u2026"));
}

}  // namespace
}  // namespace tq::test

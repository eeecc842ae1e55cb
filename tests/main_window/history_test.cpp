#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPointer>

#include <filesystem>

#include "base/sqlite.h"
#include "kit/box.h"
#include "kit/recording_painter.h"
#include "kit/scroll_area.h"
#include "kit/text.h"
#include "main_window/elements.h"
#include "main_window_fixture.h"
#include "os/sim/pasteboard.h"
#include "os/sim/processes.h"
#include "session/audio_store.h"

namespace tq::test {
namespace {

constexpr std::int64_t kNoonUtc = 1'767'268'800;  // 2026-01-01 12:00 UTC

const std::string kPlay = "talvo-quorl/icons/play.svg";
const std::string kStop = "talvo-quorl/icons/stop.svg";
const std::string kCopy = "talvo-quorl/icons/copy.svg";
const std::string kCheck = "talvo-quorl/icons/check.svg";

class History : public MainWindowTest {
 protected:
  void use_zone(const std::string& tz) {
    env_.set("TZ", tz);
    tzset();
  }

  // The day label of each group and the ids of its rows, top to bottom.
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> groups() {
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> out;
    QWidget* list = find("history-list");
    if (!list) return out;
    for (QWidget* g : static_cast<kit::Box*>(list)->items()) {
      auto* group = static_cast<kit::Box*>(g);
      const auto parts = group->items();
      auto* header = static_cast<kit::Box*>(parts[0]);
      const std::string label = static_cast<kit::Text*>(header->items()[0])->text();
      std::vector<std::int64_t> ids;
      for (QWidget* r : static_cast<kit::Box*>(parts[1])->items()) {
        const std::string name = r->objectName().toStdString();
        if (name.starts_with("hist-")) ids.push_back(std::stoll(name.substr(5)));
      }
      out.emplace_back(label, ids);
    }
    return out;
  }

  // `count` rows written straight into the file: row i (from 0) at `at` and of `kind`, SQL
  // expressions of i, with the text `text` (one too), from "Notes".
  void write_rows(int count, const std::string& at, const std::string& kind,
                  const std::string& text = "'row ' || i") {
    auto db = base::sqlite::Database::open((home_.data_dir() / "history.db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db.value().exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(count - 1) +
        ") INSERT INTO entries (created_at_unix, kind, status, cleaned_text, lang, source_app, "
        "audio_ms, char_count) SELECT " +
        at + ", " + kind + ", 'ok', " + text + ", 'en', 'Notes', 1000, 5 FROM n"));
  }

  // A row with its recording written where the program keeps recordings.
  std::int64_t add_with_audio(std::int64_t at, std::int64_t audio_ms) {
    const std::int64_t id = add_entry(at, ok_entry("clip", audio_ms));
    const std::vector<std::uint8_t> pcm(3200, 0);
    const auto path = audio_store::write_wav(id, pcm);
    EXPECT_TRUE(path.has_value());
    if (path) history_->borrow_mut()->set_audio_path(id, *path);
    return id;
  }

  std::vector<os::Argv> players() {
    std::vector<os::Argv> out;
    for (const auto& argv : os::sim::processes().launched())
      if (argv[0] == "/usr/bin/afplay") out.push_back(argv);
    return out;
  }

  void hover(std::string_view id, bool in) {
    QWidget* row = find(id);
    ASSERT_NE(row, nullptr);
    if (in) {
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
      QCoreApplication::sendEvent(row, &enter);
    } else {
      QEvent leave(QEvent::Leave);
      QCoreApplication::sendEvent(row, &leave);
    }
    settle();
  }
};

TEST_F(History, GroupsByLocalDayAcrossMidnightAndZones) {
  use_zone("Asia/Shanghai");                      // 20:00 on 1 January locally
  const std::int64_t today_0030 = 1'767'198'600;  // 2026-01-01 00:30 +08:00
  const std::int64_t a = add_entry(today_0030, ok_entry("just after midnight"));
  const std::int64_t b = add_entry(today_0030 - 40 * 60, ok_entry("before midnight"));
  const std::int64_t c = add_entry(today_0030 - 41 * 60, ok_entry("same evening"));
  const std::int64_t d = add_entry(today_0030 - 3 * 86400, ok_entry("older"));
  open();
  click("nav-history");
  using G = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;
  EXPECT_EQ(groups(), (G{{"Today", {a}}, {"Yesterday", {b, c}}, {"2025/12/29", {d}}}));
  EXPECT_TRUE(text_of("hist-" + std::to_string(a)).starts_with("00:30 "));
  // A separator stands between two rows of a group, never after the last.
  int separators = 0;
  for (QWidget* w : view().findChildren<QWidget*>("history-separator"))
    separators += w->isVisibleTo(&view());
  EXPECT_EQ(separators, 1);
  EXPECT_EQ(text_of("history-count"), "4 entries");

  // Seen from UTC the first two rows lie on 31 December, now "Yesterday".
  use_zone("UTC");
  view().request_rebuild();
  settle();
  EXPECT_EQ(groups(), (G{{"Yesterday", {a, b, c}}, {"2025/12/28", {d}}}));
  EXPECT_TRUE(text_of("hist-" + std::to_string(a)).starts_with("16:30 "));
}

TEST_F(History, ShowsTheNewest500AndFiltersOnlyWithinThem) {
  // 600 rows a second apart, written in one transaction. Every tenth of the newest 500 is a
  // correction, and so are all 100 older rows.
  auto db = base::sqlite::Database::open((home_.data_dir() / "history.db").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.value().exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
      "INSERT INTO entries (created_at_unix, kind, status, cleaned_text, lang, audio_ms, "
      "char_count) SELECT " +
      std::to_string(kNoonUtc - 600) +
      " + i, "
      "CASE WHEN i < 100 OR i % 10 = 0 THEN 'correction' ELSE 'dictation' END, 'ok', "
      "'row ' || i, 'en', 1000, 5 FROM n"));
  const int corrections_in_newest = 50;
  open();
  click("nav-history");
  EXPECT_EQ(text_of("history-count"), "500 entries");
  ASSERT_TRUE(click("filter-Correction"));
  EXPECT_EQ(view().history_page().filter(), main_window::HistoryFilter::Correction);
  EXPECT_EQ(text_of("history-count"), std::to_string(corrections_in_newest) + " entries");
  ASSERT_TRUE(click("filter-Translation"));
  EXPECT_EQ(text_of("history-count"), "0 entries");
  EXPECT_EQ(text_of("history-empty"), "No history yet");
  ASSERT_TRUE(click("filter-All"));
  EXPECT_EQ(text_of("history-count"), "500 entries");
}

TEST_F(History, RetentionChipsSaveTheSettingAndPruneAtOnce) {
  const std::int64_t fresh = add_entry(kNoonUtc - 86400, ok_entry("fresh"));
  const std::int64_t old = add_entry(kNoonUtc - 8 * 86400, ok_entry("old"));
  const std::int64_t older = add_entry(kNoonUtc - 40 * 86400, ok_entry("older"));
  config_.borrow_mut()->history_retention_days = 14;
  open();
  click("nav-history");
  auto selected = [&](const std::string& id) {
    auto* chip = find_as<kit::Box>(id);
    return chip && chip->style().background.key == "tab.active.background";
  };
  // A hand-written 14 selects no chip.
  for (const char* id : {"retain-7 days", "retain-30 days", "retain-90 days", "retain-Forever"})
    EXPECT_FALSE(selected(id)) << id;

  ASSERT_TRUE(click("retain-Forever"));
  EXPECT_EQ(config_.borrow()->history_retention_days, std::nullopt);
  EXPECT_TRUE(selected("retain-Forever"));
  EXPECT_EQ(text_of("history-count"), "3 entries");

  ASSERT_TRUE(click("retain-7 days"));
  EXPECT_EQ(config_.borrow()->history_retention_days, 7u);
  EXPECT_TRUE(selected("retain-7 days"));
  EXPECT_NE(read_text(home_.data_dir() / "config.json").find("\"history_retention_days\": 7"),
            std::string::npos);
  EXPECT_EQ(text_of("history-count"), "1 entries");
  EXPECT_TRUE(exists("hist-" + std::to_string(fresh)));
  EXPECT_FALSE(history_->borrow_mut()->get(old).has_value());
  EXPECT_FALSE(history_->borrow_mut()->get(older).has_value());
}

TEST_F(History, TheHoveredRowShowsItsSourceNextToItsButtons) {
  history::NewEntry e = ok_entry("from notes");
  e.source_app = "Notes";
  const std::int64_t with = add_entry(kNoonUtc - 60, e);
  const std::int64_t without = add_entry(kNoonUtc - 120, ok_entry("no source"));
  open();
  click("nav-history");
  const std::string badge = "source-" + std::to_string(with);
  EXPECT_FALSE(exists(badge));
  hover("hist-" + std::to_string(with), true);
  EXPECT_EQ(view().history_page().hovered_entry(), with);
  QWidget* shown = find(badge);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(text_of(badge), "Notes");
  // Its right edge meets the first of the three 24 px action slots (2 px apart).
  QWidget* row = find("hist-" + std::to_string(with));
  QWidget* del = find("del-" + std::to_string(with));
  EXPECT_EQ(del->geometry().right() + 1, row->width() - 14);
  EXPECT_EQ(shown->geometry().right() + 1, row->width() - 14 - (3 * 24 + 2 * 2));
  EXPECT_EQ(shown->geometry().top(), 0);
  EXPECT_EQ(shown->height(), row->height());

  // The hover stays through a rebuild of the page, even when the replaced row reports a leave.
  QPointer<QWidget> old_row = find("hist-" + std::to_string(with));
  view().request_rebuild();
  view().flush_rebuild();
  ASSERT_TRUE(old_row);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(old_row, &leave);
  settle();
  EXPECT_EQ(view().history_page().hovered_entry(), with);
  EXPECT_TRUE(exists(badge));
  hover("hist-" + std::to_string(with), false);
  EXPECT_FALSE(exists(badge));
  hover("hist-" + std::to_string(without), true);
  EXPECT_EQ(view().history_page().hovered_entry(), without);
  EXPECT_FALSE(exists("source-" + std::to_string(without)));
}

// The hovered row's badge and text share the row: the text ends with its ellipsis before the
// badge instead of running on under it, and takes the whole width again when the pointer leaves.
TEST_F(History, AHoveredRowsTextEndsBeforeItsSourceBadge) {
  history::NewEntry e = ok_entry(
      "Please send the revised draft to the whole team by tomorrow morning, with the figures of "
      "the second quarter included and the notes from the last meeting attached at the end.");
  e.source_app = "Simulated Editor";
  const std::int64_t id = add_entry(kNoonUtc - 60, e);
  open();
  click("nav-history");
  const std::string sid = std::to_string(id);
  auto* line = find_as<main_window::el::RowLine>("hist-text-" + sid);
  ASSERT_NE(line, nullptr);
  // The text run the line paints (after the time) and where it ends, in the row.
  const auto text_run = [&] {
    kit::RecordingPainter rec;
    line->paint(rec);
    const auto runs = rec.all<kit::TextRun>();
    EXPECT_EQ(runs.size(), 2u);
    return runs.back();
  };
  const auto end_in_row = [&](const kit::TextRun& run) {
    return static_cast<float>(line->x()) + run.box.x +
           kit::text_metrics().advance(run.text, run.font);
  };
  const kit::TextRun plain = text_run();
  ASSERT_TRUE(plain.text.ends_with("\u2026"));

  hover("hist-" + sid, true);
  QWidget* badge = find("source-" + sid);
  ASSERT_NE(badge, nullptr);
  ASSERT_EQ(text_of("source-" + sid), "Simulated Editor");
  const kit::TextRun beside = text_run();
  EXPECT_TRUE(beside.text.ends_with("\u2026")) << beside.text;
  EXPECT_LT(beside.text.size(), plain.text.size());
  EXPECT_LE(end_in_row(beside), badge->x() - main_window::el::RowLine::kBadgeGap + 0.5f);
  EXPECT_LE(static_cast<float>(line->x()) + beside.box.x + beside.box.w,
            badge->x() - main_window::el::RowLine::kBadgeGap + 0.5f)
      << "not even clipped glyphs reach under the badge";
  EXPECT_GT(end_in_row(beside), badge->x() - 40) << "the text runs up to the badge";

  hover("hist-" + sid, false);
  EXPECT_FALSE(exists("source-" + sid));
  EXPECT_EQ(text_run().text, plain.text);
}

TEST_F(History, PlayingAnotherEntryStopsTheFirstAndItsTimerChangesNothing) {
  const std::int64_t a = add_with_audio(kNoonUtc - 120, 1000);
  const std::int64_t b = add_with_audio(kNoonUtc - 60, 3000);
  open();
  click("nav-history");
  ASSERT_TRUE(click("play-" + std::to_string(a)));
  EXPECT_EQ(view().history_page().playing_entry(), a);
  EXPECT_EQ(icon_of("play-" + std::to_string(a)), kStop);
  ASSERT_EQ(players().size(), 1u);
  EXPECT_EQ(players()[0], (os::Argv{"/usr/bin/afplay", audio_store::path_for(a)->string()}));

  ASSERT_TRUE(click("play-" + std::to_string(b)));
  EXPECT_EQ(os::sim::processes().kills(), 1);
  EXPECT_EQ(view().history_page().playing_entry(), b);
  EXPECT_EQ(icon_of("play-" + std::to_string(a)), kPlay);
  EXPECT_EQ(icon_of("play-" + std::to_string(b)), kStop);
  EXPECT_EQ(view().history_page().playback_generation(), 2u);

  advance_ms(1500);  // a's timer: an older generation
  EXPECT_EQ(view().history_page().playing_entry(), b);
  EXPECT_EQ(os::sim::processes().kills(), 1);
  advance_ms(1999);  // 3,499 ms after b started
  EXPECT_EQ(view().history_page().playing_entry(), b);
  advance_ms(1);
  EXPECT_EQ(view().history_page().playing_entry(), std::nullopt);
  EXPECT_EQ(os::sim::processes().kills(), 2);
  EXPECT_EQ(icon_of("play-" + std::to_string(b)), kPlay);
}

TEST_F(History, ClipsWithoutLengthEndHalfASecondAfterTheClick) {
  const std::int64_t zero = add_with_audio(kNoonUtc - 60, 0);
  const std::int64_t negative = add_with_audio(kNoonUtc - 30, -800);
  open();
  click("nav-history");
  for (std::int64_t id : {zero, negative}) {
    ASSERT_TRUE(click("play-" + std::to_string(id)));
    advance_ms(499);
    EXPECT_EQ(view().history_page().playing_entry(), id);
    advance_ms(1);
    EXPECT_EQ(view().history_page().playing_entry(), std::nullopt);
  }
}

TEST_F(History, ASecondClickStopsAndAThirdStartsANewPlayback) {
  const std::int64_t a = add_with_audio(kNoonUtc - 60, 3000);
  open();
  click("nav-history");
  ASSERT_TRUE(click("play-" + std::to_string(a)));
  ASSERT_TRUE(click("play-" + std::to_string(a)));
  EXPECT_EQ(view().history_page().playing_entry(), std::nullopt);
  EXPECT_EQ(os::sim::processes().kills(), 1);
  EXPECT_EQ(icon_of("play-" + std::to_string(a)), kPlay);
  ASSERT_TRUE(click("play-" + std::to_string(a)));
  EXPECT_EQ(view().history_page().playing_entry(), a);
  EXPECT_EQ(view().history_page().playback_generation(), 2u);
  advance_ms(3000);  // the first playback's timer: a stale generation
  EXPECT_EQ(view().history_page().playing_entry(), a);
}

TEST_F(History, APlayerThatCannotStartLeavesTheRowIdle) {
  const std::int64_t a = add_with_audio(kNoonUtc - 60, 3000);
  os::sim::processes().script("/usr/bin/afplay", {false, 0, ""});
  open();
  click("nav-history");
  ASSERT_TRUE(click("play-" + std::to_string(a)));
  EXPECT_EQ(view().history_page().playing_entry(), std::nullopt);
  EXPECT_EQ(view().history_page().playback_generation(), 0u);
  EXPECT_EQ(icon_of("play-" + std::to_string(a)), kPlay);
  EXPECT_EQ(sent_commands(), std::vector<AppCommand>{AppCommand::PlaybackSilent});
}

TEST_F(History, APlayerThatEndsWithAnErrorMakesTheRowIdleAtOnceAndSaysSo) {
  const std::int64_t a = add_with_audio(kNoonUtc - 60, 3000);
  os::sim::processes().script("/usr/bin/afplay", {true, 1, ""});
  open();
  click("nav-history");
  ASSERT_TRUE(click("play-" + std::to_string(a)));
  settle();
  // Long before the clip's end timer.
  EXPECT_EQ(view().history_page().playing_entry(), std::nullopt);
  EXPECT_EQ(icon_of("play-" + std::to_string(a)), kPlay);
  EXPECT_EQ(sent_commands(), std::vector<AppCommand>{AppCommand::PlaybackSilent});
  // The end timer that follows changes nothing.
  advance_ms(3500);
  EXPECT_EQ(view().history_page().playing_entry(), std::nullopt);
  EXPECT_EQ(sent_commands().size(), 1u);
}

TEST_F(History, RowsWithoutARecordingPathHaveNoPlayButton) {
  const std::int64_t plain = add_entry(kNoonUtc - 60, ok_entry("no audio"));
  const std::int64_t gone = add_entry(kNoonUtc - 30, ok_entry("file gone"));
  history_->borrow_mut()->set_audio_path(gone, home_.root() / "missing.wav");
  open();
  click("nav-history");
  EXPECT_FALSE(exists("play-" + std::to_string(plain)));
  ASSERT_TRUE(click("play-" + std::to_string(gone)));
  EXPECT_EQ(view().history_page().playing_entry(), gone);
}

TEST_F(History, DeletingThePlayingEntryStopsThePlayerFirst) {
  const std::int64_t a = add_with_audio(kNoonUtc - 60, 3000);
  const auto wav = *audio_store::path_for(a);
  ASSERT_TRUE(std::filesystem::exists(wav));
  open();
  click("nav-history");
  ASSERT_TRUE(click("play-" + std::to_string(a)));
  ASSERT_TRUE(click("del-" + std::to_string(a)));
  EXPECT_EQ(os::sim::processes().kills(), 1);
  EXPECT_EQ(view().history_page().playing_entry(), std::nullopt);
  EXPECT_FALSE(exists("hist-" + std::to_string(a)));
  EXPECT_FALSE(history_->borrow_mut()->get(a).has_value());
  EXPECT_FALSE(std::filesystem::exists(wav));
  EXPECT_EQ(text_of("history-count"), "0 entries");
}

TEST_F(History, ADeletionRemakesTheListAloneAndKeepsItsScrollPosition) {
  // 501 rows a minute apart: when one goes, the oldest moves into the newest 500.
  auto db = base::sqlite::Database::open((home_.data_dir() / "history.db").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.value().exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO entries (created_at_unix, kind, status, cleaned_text, lang, audio_ms, "
      "char_count) SELECT " +
      std::to_string(kNoonUtc - 501 * 60) +
      " + i * 60, 'dictation', 'ok', 'row ' || i, 'en', 1000, 5 FROM n"));
  open();
  click("nav-history");
  auto* scroll = find_as<kit::ScrollArea>("history-scroll");
  ASSERT_NE(scroll, nullptr);
  scroll->set_scroll_y(600);
  settle();
  const std::int64_t gone =
      history_->borrow_mut()->query_entries(history::EntryQuery::Newest, 20).back().id;
  ASSERT_TRUE(exists("hist-" + std::to_string(gone)));
  const QPointer<QWidget> page = find("page-history");
  const QPointer<QWidget> nav = find("nav-history");

  ASSERT_TRUE(click("del-" + std::to_string(gone)));
  EXPECT_FALSE(exists("hist-" + std::to_string(gone)));
  EXPECT_FALSE(history_->borrow_mut()->get(gone).has_value());
  EXPECT_EQ(text_of("history-count"), "500 entries");
  EXPECT_EQ(scroll->scroll_y(), 600);
  EXPECT_EQ(find("page-history"), page.data()) << "the page around the list stays";
  EXPECT_EQ(find("nav-history"), nav.data()) << "so does the sidebar";
  // The next row moved up into the deleted one's place.
  EXPECT_TRUE(exists("hist-" + std::to_string(gone - 1)));

  // Off the History page a deletion has nothing to remake: the next render shows it.
  const std::int64_t next = gone - 1;
  click("nav-home");
  view().delete_entry(next);
  settle();
  click("nav-history");
  EXPECT_FALSE(exists("hist-" + std::to_string(next)));
  EXPECT_EQ(text_of("history-count"), "499 entries");
}

// A deletion changes only what it touches: the rows that stay keep their widgets and what they
// show (the hover's source badge, the copy's check mark, the playback's stop), the next older row
// of the history joins the newest 500 at their end, in a group of its own day, and a day left
// without rows goes.
TEST_F(History, ADeletionKeepsTheRowsThatStayWithWhatTheyShow) {
  // Row 1 on 29 December, row 2 the day before today, rows 3 to 501 today a minute apart.
  write_rows(501,
             "CASE i WHEN 0 THEN " + std::to_string(kNoonUtc - 3 * 86400) + " WHEN 1 THEN " +
                 std::to_string(kNoonUtc - 86400) + " ELSE " + std::to_string(kNoonUtc - 502 * 60) +
                 " + i * 60 END",
             "'dictation'");
  const std::vector<std::uint8_t> pcm(3200, 0);
  history_->borrow_mut()->set_audio_path(499, audio_store::write_wav(499, pcm).value());
  open();
  click("nav-history");
  const auto labels = [this] {
    std::vector<std::string> out;
    for (const auto& [label, ids] : groups()) out.push_back(label);
    return out;
  };
  ASSERT_EQ(labels(), (std::vector<std::string>{"Today", "Yesterday"}));
  hover("hist-500", true);
  ASSERT_TRUE(click("copy-498"));
  ASSERT_TRUE(click("play-499"));
  const QPointer<QWidget> list = find("history-list");
  std::vector<QPointer<QWidget>> rows;
  for (const char* id : {"hist-500", "hist-499", "hist-498", "hist-495"})
    rows.emplace_back(find(id));
  for (const auto& row : rows) ASSERT_NE(row, nullptr);

  ASSERT_TRUE(click("del-501"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(exists("hist-501"));
  EXPECT_EQ(find("history-list"), list.data());
  EXPECT_EQ(find("hist-500"), rows[0].data());
  EXPECT_EQ(find("hist-499"), rows[1].data());
  EXPECT_EQ(find("hist-498"), rows[2].data());
  EXPECT_EQ(find("hist-495"), rows[3].data());
  EXPECT_EQ(groups().at(0).second.at(0), 500) << "the next row moved up into the first place";
  EXPECT_TRUE(exists("source-500"));
  EXPECT_EQ(icon_of("copy-498"), kCheck);
  EXPECT_EQ(icon_of("play-499"), kStop);
  EXPECT_EQ(view().history_page().playing_entry(), 499);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Today", "Yesterday", "2025/12/29"}));
  EXPECT_EQ(text_of("history-count"), "500 entries");

  // Yesterday's one row goes, and with it its day; nothing older is left to move in.
  view().delete_entry(2);
  settle();
  EXPECT_EQ(labels(), (std::vector<std::string>{"Today", "2025/12/29"}));
  EXPECT_EQ(text_of("history-count"), "499 entries");
  EXPECT_EQ(find("hist-500"), rows[0].data());
  EXPECT_TRUE(exists("source-500"));

  // The rows stay what they were: the check mark goes at its time, the playback ends, and a click
  // on a kept row's buttons acts on its own entry.
  advance_ms(1200);
  EXPECT_EQ(icon_of("copy-498"), kCopy);
  ASSERT_TRUE(click("play-499"));
  EXPECT_EQ(view().history_page().playing_entry(), std::nullopt);
  EXPECT_EQ(icon_of("play-499"), kPlay);
  ASSERT_TRUE(click("del-498"));
  EXPECT_FALSE(exists("hist-498"));
  EXPECT_FALSE(history_->borrow_mut()->get(498).has_value());
  EXPECT_EQ(text_of("history-count"), "498 entries");
}

// What a deletion leaves on screen is what the page made afresh from the same history shows,
// pixel for pixel: at the end of the list, where the deleted row's day goes and the row that
// moved in starts a day of its own.
TEST_F(History, ADeletionShowsWhatThePageMadeAfreshShows) {
  // Rows 1 and 2 on 29 and 30 December, rows 3 to 501 on the morning of 31 December.
  write_rows(501,
             "CASE i WHEN 0 THEN " + std::to_string(kNoonUtc - 3 * 86400) + " WHEN 1 THEN " +
                 std::to_string(kNoonUtc - 2 * 86400) + " ELSE " +
                 std::to_string(kNoonUtc - 86400 - 600 * 60) + " + i * 60 END",
             "CASE i % 3 WHEN 0 THEN 'dictation' WHEN 1 THEN 'translate' ELSE 'correction' END",
             "'row number ' || i || ' of the history, long enough to be cut at the end of the "
             "row where the window is narrow'");
  open();
  click("nav-history");
  auto* scroll = find_as<kit::ScrollArea>("history-scroll");
  ASSERT_NE(scroll, nullptr);
  const auto shown = [this] {
    return view().grab().toImage().convertToFormat(QImage::Format_ARGB32);
  };
  const auto afresh = [&] {
    const int y = scroll->scroll_y();
    view().request_rebuild();
    settle();
    EXPECT_EQ(scroll->scroll_y(), y);
    return shown();
  };
  for (const std::int64_t gone : {2, 5, 501}) {
    SCOPED_TRACE(gone);
    scroll->set_scroll_y(gone == 501 ? 0 : scroll->max_scroll_y());
    settle();
    const QImage before = shown();
    ASSERT_TRUE(click("del-" + std::to_string(gone)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QImage after_deletion = shown();
    EXPECT_FALSE(after_deletion == before) << "the row went from view";
    EXPECT_TRUE(after_deletion == afresh());
  }
}

// Under a filter the row that moves into the newest 500 shows only when the filter keeps it, and
// past midnight a deletion names the days anew.
TEST_F(History, ADeletionFollowsTheFilterAndTheDay) {
  // Rows 1 to 501 today a minute apart; the even ones are translations.
  write_rows(501, std::to_string(kNoonUtc - 501 * 60) + " + i * 60",
             "CASE i % 2 WHEN 1 THEN 'translate' ELSE 'dictation' END");
  open();
  click("nav-history");
  view().set_history_filter(main_window::HistoryFilter::Translate);
  settle();
  ASSERT_EQ(text_of("history-count"), "250 entries");

  // Row 1, a dictation, moves in and stays hidden.
  ASSERT_TRUE(click("del-500"));
  EXPECT_EQ(text_of("history-count"), "249 entries");
  EXPECT_EQ(groups().at(0).first, "Today");
  EXPECT_EQ(groups().at(0).second.at(0), 498);

  set_wall_unix(kNoonUtc + 86400);
  ASSERT_TRUE(click("del-498"));
  EXPECT_EQ(text_of("history-count"), "248 entries");
  ASSERT_EQ(groups().size(), 1u);
  EXPECT_EQ(groups().at(0).first, "Yesterday");
  EXPECT_EQ(groups().at(0).second.at(0), 496);

  // The list read again from the history holds what the deletions left.
  view().set_history_filter(main_window::HistoryFilter::All);
  settle();
  EXPECT_EQ(text_of("history-count"), "499 entries");
  ASSERT_EQ(groups().size(), 1u);
  EXPECT_EQ(groups().at(0).first, "Yesterday");
  EXPECT_EQ(groups().at(0).second.at(0), 501);
}

// Nothing is lost from view: a deletion the file refuses (another program holds it) leaves the
// row where it is, and the next one that the file takes removes it.
TEST_F(History, ADeletionTheFileRefusesLeavesTheRowInView) {
  history_.emplace(base::Shared<history::HistoryStore>::make(history::HistoryStore::open(
      [this] { return executor_.wall_now(); }, std::chrono::milliseconds(50))));
  const std::int64_t a = add_entry(kNoonUtc - 60, ok_entry("kept"));
  const std::int64_t b = add_entry(kNoonUtc - 30, ok_entry("also kept"));
  open();
  click("nav-history");
  auto writer = base::sqlite::Database::open((home_.data_dir() / "history.db").string());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer.value().exec("BEGIN IMMEDIATE"));
  using G = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;

  ASSERT_TRUE(click("del-" + std::to_string(a)));
  EXPECT_TRUE(history_->borrow_mut()->get(a).has_value());
  EXPECT_EQ(groups(), (G{{"Today", {b, a}}}));
  EXPECT_EQ(text_of("history-count"), "2 entries");

  ASSERT_TRUE(writer.value().exec("ROLLBACK"));
  ASSERT_TRUE(click("del-" + std::to_string(a)));
  EXPECT_EQ(groups(), (G{{"Today", {b}}}));
  EXPECT_EQ(text_of("history-count"), "1 entries");
}

// The open History page follows what the controller writes: a new take goes on top of its day
// and the count follows, a rewritten row shows its new text and buttons, and the rows that stay
// keep their widgets; the page around the list and the sidebar stay as they are.
TEST_F(History, AnOpenHistoryPageShowsEachRowTheControllerWritesAtOnce) {
  write_rows(6, std::to_string(kNoonUtc - 3600) + " + i * 60", "'dictation'");
  open();
  click("nav-history");
  ASSERT_EQ(text_of("history-count"), "6 entries");
  using G = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;
  ASSERT_EQ(groups(), (G{{"Today", {6, 5, 4, 3, 2, 1}}}));
  const QPointer<QWidget> page = find("page-history");
  const QPointer<QWidget> nav = find("nav-history");
  const QPointer<QWidget> list = find("history-list");
  const QPointer<QWidget> row6 = find("hist-6");
  const QPointer<QWidget> row1 = find("hist-1");
  const int rebuilds = view().rebuild_count();

  // The seventh take: its row, then its recording, as the controller writes them.
  history::NewEntry take = ok_entry("the seventh take");
  take.status = history::EntryStatus::Error;
  const std::int64_t seventh = add_entry(kNoonUtc - 30, take);
  history_->borrow_mut()->set_audio_path(seventh, home_.root() / "take.wav");
  settle();
  EXPECT_EQ(text_of("history-count"), "7 entries");
  EXPECT_EQ(groups(), (G{{"Today", {seventh, 6, 5, 4, 3, 2, 1}}}));
  EXPECT_EQ(text_of("hist-text-" + std::to_string(seventh)), "the seventh take");
  EXPECT_TRUE(exists("retry-" + std::to_string(seventh)));

  // Its retry's result rewrites the row: copy instead of retry, the new text.
  history_->borrow_mut()->update_result(seventh, "the seventh take, retried", "en", 25,
                                        history::EntryStatus::Ok);
  settle();
  EXPECT_EQ(text_of("hist-text-" + std::to_string(seventh)), "the seventh take, retried");
  EXPECT_FALSE(exists("retry-" + std::to_string(seventh)));
  EXPECT_TRUE(exists("copy-" + std::to_string(seventh)));
  EXPECT_EQ(text_of("history-count"), "7 entries");

  EXPECT_EQ(view().rebuild_count(), rebuilds) << "the window is not made again";
  EXPECT_EQ(find("page-history"), page.data());
  EXPECT_EQ(find("nav-history"), nav.data());
  EXPECT_EQ(find("history-list"), list.data());
  EXPECT_EQ(find("hist-6"), row6.data());
  EXPECT_EQ(find("hist-1"), row1.data());

  // A row deleted by another hand leaves the list.
  ASSERT_TRUE(history_->borrow_mut()->delete_entry(3));
  settle();
  EXPECT_EQ(groups(), (G{{"Today", {seventh, 6, 5, 4, 2, 1}}}));
  EXPECT_EQ(text_of("history-count"), "6 entries");

  // A take under a filter that hides it changes nothing shown.
  view().set_history_filter(main_window::HistoryFilter::Translate);
  settle();
  add_entry(kNoonUtc - 20, ok_entry("hidden"));
  settle();
  EXPECT_EQ(text_of("history-count"), "0 entries");
  EXPECT_TRUE(exists("history-empty"));
}

// Where a new row does not simply go on top (the first take of a day, one of the 500 newest
// pushing the oldest out, a prune), what the page shows is what it would show made afresh.
TEST_F(History, ANewRowShowsWhatThePageMadeAfreshShows) {
  // 500 rows, yesterday a minute apart.
  write_rows(500, std::to_string(kNoonUtc - 86400 - 500 * 60) + " + i * 60",
             "CASE i % 3 WHEN 0 THEN 'dictation' WHEN 1 THEN 'translate' ELSE 'correction' END");
  open();
  click("nav-history");
  ASSERT_EQ(text_of("history-count"), "500 entries");
  const auto shown = [this] {
    return view().grab().toImage().convertToFormat(QImage::Format_ARGB32);
  };
  const auto afresh = [&] {
    view().request_rebuild();
    settle();
    return shown();
  };
  using G = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;
  // Today's first take starts a day on top; the oldest row leaves the newest 500.
  const std::int64_t first = add_entry(kNoonUtc - 60, ok_entry("today's first"));
  settle();
  EXPECT_EQ(text_of("history-count"), "500 entries");
  EXPECT_EQ(groups().at(0), (G::value_type{"Today", {first}}));
  EXPECT_FALSE(exists("hist-1")) << "the oldest went";
  QImage after = shown();
  EXPECT_TRUE(after == afresh());
  // The next take joins it on top, and the next oldest leaves.
  const std::int64_t second = add_entry(kNoonUtc - 30, ok_entry("today's second"));
  settle();
  EXPECT_EQ(groups().at(0), (G::value_type{"Today", {second, first}}));
  EXPECT_EQ(text_of("history-count"), "500 entries");
  after = shown();
  EXPECT_TRUE(after == afresh());
  // A retention that prunes yesterday leaves today's two.
  history_->borrow_mut()->prune(1);
  settle();
  EXPECT_EQ(groups(), (G{{"Today", {second, first}}}));
  EXPECT_EQ(text_of("history-count"), "2 entries");
}

TEST_F(History, RowSlotsFollowStatusKindAndText) {
  history::NewEntry failed = ok_entry("");
  failed.status = history::EntryStatus::Error;
  failed.kind = history::EntryKind::Correction;
  const std::int64_t correction = add_entry(kNoonUtc - 90, failed);
  history_->borrow_mut()->set_audio_path(correction, home_.root() / "c.wav");
  history::NewEntry empty = ok_entry("");
  empty.status = history::EntryStatus::Empty;
  const std::int64_t nothing = add_entry(kNoonUtc - 60, empty);
  const std::int64_t ok = add_entry(kNoonUtc - 30, ok_entry("fine"));
  open();
  click("nav-history");
  const std::string c = std::to_string(correction);
  EXPECT_FALSE(exists("retry-" + c));
  EXPECT_FALSE(exists("copy-" + c));
  EXPECT_TRUE(exists("play-" + c));
  EXPECT_TRUE(text_of("hist-text-" + c) == "(Unfinished — retry available)");
  EXPECT_EQ(find_as<main_window::el::RowLine>("hist-text-" + c)->color_key(), "danger.background");
  EXPECT_EQ(text_of("hist-text-" + std::to_string(nothing)), "(Nothing recognized)");
  EXPECT_FALSE(exists("copy-" + std::to_string(nothing)));
  EXPECT_TRUE(exists("copy-" + std::to_string(ok)));
  EXPECT_TRUE(exists("del-" + std::to_string(ok)));
}

TEST_F(History, CopyingAnotherRowMovesTheCheckMark) {
  const std::int64_t a = add_entry(kNoonUtc - 60, ok_entry("alpha"));
  const std::int64_t b = add_entry(kNoonUtc - 30, ok_entry("beta"));
  open();
  click("nav-history");
  ASSERT_TRUE(click("copy-" + std::to_string(a)));
  EXPECT_EQ(icon_of("copy-" + std::to_string(a)), kCheck);
  advance_ms(600);
  ASSERT_TRUE(click("copy-" + std::to_string(b)));
  EXPECT_EQ(os::sim::pasteboard().peek_text(), "beta");
  EXPECT_EQ(icon_of("copy-" + std::to_string(a)), kCopy);
  EXPECT_EQ(icon_of("copy-" + std::to_string(b)), kCheck);
  advance_ms(600);  // a's timer finds another target
  EXPECT_EQ(icon_of("copy-" + std::to_string(b)), kCheck);
  advance_ms(600);
  EXPECT_EQ(icon_of("copy-" + std::to_string(b)), kCopy);
}

// A take of megabytes among the rows: its row shows one line of it, cut with an ellipsis, and
// holds no more of it than a line needs; its copy button copies it whole.
TEST_F(History, ARowOfAVeryLongTakeHoldsItsStartAndCopiesItWhole) {
  std::string huge;
  while (huge.size() < 5'000'000) huge += "A dictated sentence of a take that went on and on. ";
  const std::int64_t id = add_entry(kNoonUtc - 60, ok_entry(huge));
  add_entry(kNoonUtc - 120, ok_entry("an ordinary take"));
  open();
  click("nav-history");
  const std::string sid = std::to_string(id);
  auto* line = find_as<main_window::el::RowLine>("hist-text-" + sid);
  ASSERT_NE(line, nullptr);
  EXPECT_LE(line->text().size(), 2048u + 3);
  EXPECT_TRUE(line->text().ends_with("\u2026"));
  kit::RecordingPainter rec;
  line->paint(rec);
  const auto runs = rec.all<kit::TextRun>();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs.back().text.ends_with("\u2026"));
  EXPECT_TRUE(huge.starts_with(runs.back().text.substr(0, runs.back().text.size() - 3)));
  ASSERT_TRUE(click("copy-" + sid));
  EXPECT_EQ(os::sim::pasteboard().peek_text(), huge);
}

}  // namespace
}  // namespace tq::test

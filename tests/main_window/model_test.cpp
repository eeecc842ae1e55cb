/*
 * Checks the display logic behind the main window by calling free functions directly, with no
 * window or widget. Most tests are tables: rows pair an input with the exact text, number or flag
 * expected, and a loop streams the input into failure messages or leaves gtest to show the values.
 * Two fixtures hold global state that results depend on: one selects English texts, the other
 * builds on it and also sets the process time zone, which it puts back afterwards. Current time is
 * passed in as a number, so day labels do not depend on when the tests run.
 */
#include "main_window/model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "i18n/i18n.h"
#include "support/temp_home.h"

namespace tq::main_window {
namespace {

// Selects the language before the test body runs, because the expected units, day names and status
// texts are spelled out in English. Tests of plain number, filter or trim logic use TEST without
// it.
class EnglishTest : public ::testing::Test {
 protected:
  EnglishTest() { i18n::init("en"); }
};

// A time zone for one test, restored afterwards.
class ZoneTest : public EnglishTest {
 protected:
  // Changing TZ alone is not enough: the C library keeps the zone it has already loaded until
  // tzset() reads the variable again. A test may call this more than once to read the same
  // instants in another zone.
  void use_zone(const std::string& tz) {
    env_.set("TZ", tz);
    tzset();
  }
  // Declared first, so it runs after the guard has put TZ back.
  struct Reread {
    // Without this second read the C library could keep the test's zone for later tests in the
    // same process, although the variable is already restored.
    ~Reread() { tzset(); }
  } reread_;
  test::EnvGuard env_;
};

// Covers both sides of the first separator (999 and 1,000), a leading group shorter than three
// digits, and the largest 64-bit value, whose 20 digits need six separators.
TEST(FormatThousands, GroupsDigitsByThreeFromTheRight) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {1234567, "1,234,567"},
      {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(format_thousands(n), want) << n;
}

// Durations are cut down to whole minutes, not rounded: 59,999 ms is still 0 min and 3,599,999 ms
// still 59 min. From one hour on, the value holds the hours and the unit text carries the minutes,
// so 5,430,000 ms (90.5 minutes) gives "1" and "h 30m". Hours do not roll over into days: 25 hours
// stay 25.
TEST_F(EnglishTest, FormatDurationGivesMinutesBelowAnHourElseHoursAndMinutes) {
  const struct {
    std::int64_t ms;
    const char* value;
    const char* unit;
  } cases[] = {
      {0, "0", "min"},          {59'999, "0", "min"},       {2'700'000, "45", "min"},
      {3'599'999, "59", "min"}, {3'600'000, "1", "h 0m"},   {5'430'000, "1", "h 30m"},
      {7'260'000, "2", "h 1m"}, {90'000'000, "25", "h 0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_duration(c.ms), (DurationText{c.value, c.unit})) << c.ms;
  }
}

// Speed is characters times 60,000 divided by audio milliseconds: 2,000 × 60,000 / 120,000 =
// 1,000. The saved time follows from 300 ms of typing per character less the time spoken: 2,000 ×
// 300 - 120,000 = 480,000 ms. A negative difference becomes 0, as with ten characters: 3,000 -
// 600,000.
TEST_F(EnglishTest, HomeFiguresFromStatistics) {
  const struct {
    // The three numbers in the rows are the session count, the total characters and the total
    // audio in milliseconds.
    history::HistoryStats stats;
    std::int64_t speed;
    std::int64_t saved_ms;
    DurationText total;
    DurationText saved;
  } cases[] = {
      // An empty history.
      {{0, 0, 0}, 0, 0, {"0", "min"}, {"0", "min"}},
      // 2,000 characters in two minutes.
      {{3, 2000, 120'000}, 1000, 480'000, {"2", "min"}, {"8", "min"}},
      // One character in seven seconds: 8.57 rounds to 9.
      {{1, 1, 7'000}, 9, 0, {"0", "min"}, {"0", "min"}},
      // Exactly half a character per minute rounds away from zero.
      {{1, 1, 120'000}, 1, 0, {"2", "min"}, {"0", "min"}},
      // Characters without audio: no speed, all of the typing time saved.
      {{2, 400, 0}, 0, 120'000, {"0", "min"}, {"2", "min"}},
      // Speaking slower than typing saves nothing.
      {{1, 10, 600'000}, 1, 0, {"10", "min"}, {"0", "min"}},
  };
  for (const auto& c : cases) {
    const HomeFigures f = home_figures(c.stats);
    EXPECT_EQ(f.speed_cpm, c.speed) << c.stats.total_chars << " in " << c.stats.total_audio_ms;
    EXPECT_EQ(f.saved_ms, c.saved_ms) << c.stats.total_chars;
    EXPECT_EQ(f.total_time, c.total);
    EXPECT_EQ(f.saved_time, c.saved);
    // The character count is plain digits without separators, so 2,000 characters read "2000".
    EXPECT_EQ(f.characters, std::to_string(c.stats.total_chars));
    EXPECT_EQ(f.sessions, std::to_string(c.stats.count));
  }
}

TEST_F(EnglishTest, HomeFiguresSaturateOnHugeSums) {
  const auto max = std::numeric_limits<std::int64_t>::max();
  // At 300 ms a character, the typing time for this count exceeds 64 bits, so the result has to
  // stop at the maximum instead of wrapping to a negative number. The audio length of -5 is
  // treated like none at all and gives speed 0.
  const HomeFigures f = home_figures({1, max, -5});
  EXPECT_EQ(f.saved_ms, max);
  EXPECT_EQ(f.speed_cpm, 0);
  EXPECT_EQ(f.characters, std::to_string(max));
}

// No record, a Pro plan or a missing limit gives no quota. Otherwise the fraction is capped at 1,
// so 12,345 of 10,000 still fills the bar exactly, and reaching the limit already counts as over.
// A limit of 0 is a case of its own: the fraction stays 0 and nothing is over, even with 50 used,
// which also avoids a division by zero.
TEST(Quota, ShownOnlyForALimitedFreePlanAndRedWhenUsedUp) {
  const struct {
    std::optional<UsageRecord> usage;
    bool shown;
    float fraction;
    bool over;
  } cases[] = {
      {std::nullopt, false, 0, false},
      {UsageRecord{20000, 5, 1, true}, false, 0, false},          // Pro with a limit
      {UsageRecord{std::nullopt, 5, 1, false}, false, 0, false},  // Free without a limit
      {UsageRecord{10000, 12345, 3, false}, true, 1.0f, true},
      {UsageRecord{10000, 10000, 3, false}, true, 1.0f, true},
      {UsageRecord{10000, 9999, 3, false}, true, 0.9999f, false},
      {UsageRecord{0, 0, 0, false}, true, 0.0f, false},
      {UsageRecord{0, 50, 0, false}, true, 0.0f, false},
  };
  for (const auto& c : cases) {
    const auto q = quota_of(c.usage);
    ASSERT_EQ(q.has_value(), c.shown);
    // An absent quota has no fraction or flag to compare, and dereferencing it would be undefined.
    if (!q) continue;
    EXPECT_FLOAT_EQ(q->fraction, c.fraction) << q->used << "/" << q->limit;
    EXPECT_EQ(q->over, c.over) << q->used << "/" << q->limit;
  }
}

// The initial is a whole character, not a byte, so accented and Chinese letters survive.
// Upper-casing may lengthen it: "ß" becomes "SS". An empty name falls back to "A".
TEST(AvatarInitial, FirstCharacterUpperCased) {
  EXPECT_EQ(avatar_initial("user@example.com"), "U");
  EXPECT_EQ(avatar_initial("élodie@example.com"), "É");
  EXPECT_EQ(avatar_initial("ßx"), "SS");
  EXPECT_EQ(avatar_initial("张三"), "张");
  EXPECT_EQ(avatar_initial(""), "A");
}

TEST_F(ZoneTest, DayLabelsFollowTheLocalCalendar) {
  use_zone("Asia/Shanghai");  // UTC+8 all year
  // 2026-03-05 00:30 local is 2026-03-04 16:30 UTC.
  const std::int64_t today_0030 = 1'772'641'800;
  const std::int64_t now = today_0030 + 10 * 3600;  // 10:30 local the same day
  EXPECT_EQ(day_label(today_0030, now), "Today");
  EXPECT_EQ(day_label(today_0030 - 40 * 60, now), "Yesterday");  // 23:50 the day before
  // Two calendar days back is already a date, written without leading zeros in month and day.
  EXPECT_EQ(day_label(today_0030 - 2 * 86400, now), "2026/3/3");
  EXPECT_EQ(time_label(today_0030), "00:30");
  EXPECT_EQ(time_label(today_0030 - 40 * 60), "23:50");

  // Read in UTC, the first instant falls on the day before the current one (now 02:30).
  use_zone("UTC");
  EXPECT_EQ(day_label(today_0030, now), "Yesterday");
  EXPECT_EQ(time_label(today_0030), "16:30");
  // 17 hours before 16:30 on 4 March is 23:30 on 3 March in UTC, two calendar days before the
  // current 5 March.
  EXPECT_EQ(day_label(today_0030 - 17 * 3600, now), "2026/3/3");
}

TEST_F(ZoneTest, FirstOfJanuaryCallsTheLastDayOfTheYearBeforeYesterday) {
  use_zone("America/New_York");
  const std::int64_t jan1_noon = 1'767'286'800;                         // 2026-01-01 12:00 EST
  // Both labels depend on calendar days, not on elapsed hours, and the step back crosses a month
  // and a year at once. The next line is 23:00 on 30 December, 37 hours back but two dates away.
  EXPECT_EQ(day_label(jan1_noon - 13 * 3600, jan1_noon), "Yesterday");  // 2025-12-31 23:00
  EXPECT_EQ(day_label(jan1_noon - 37 * 3600, jan1_noon), "2025/12/30");
  EXPECT_EQ(local_date(jan1_noon), (LocalDate{2026, 1, 1}));
}

// The year of such an instant does not fit the C calendar structure, so the conversion fails. The
// labels then come back empty rather than showing a made-up date.
TEST_F(EnglishTest, UnrepresentableTimesGiveEmptyLabels) {
  const auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(day_label(max, 0), "");
  EXPECT_EQ(time_label(max), "");
}

TEST_F(ZoneTest, GroupingKeepsOrderAndJoinsOnlyConsecutiveDays) {
  use_zone("UTC");
  std::vector<history::HistoryEntry> rows;
  // Sets just the three fields that grouping looks at here: the id to recognise the row, the time
  // for its day and the kind for the filter.
  auto row = [](std::int64_t id, std::int64_t at, history::EntryKind kind) {
    history::HistoryEntry e;
    e.id = id;
    e.created_at_unix = at;
    e.kind = kind;
    return e;
  };
  const std::int64_t now = 1'767'268'800;  // 2026-01-01 12:00 UTC
  // Newest first, the order the groups must keep. The last two rows lie ten seconds apart on 29
  // December, so they share a group.
  rows = {row(5, now - 60, history::EntryKind::Dictation),
          row(4, now - 120, history::EntryKind::Correction),
          row(3, now - 86400, history::EntryKind::Dictation),
          row(2, now - 3 * 86400, history::EntryKind::Correction),
          row(1, now - 3 * 86400 - 10, history::EntryKind::Translate)};
  const auto all = group_by_day(rows, HistoryFilter::All, now);
  // A fatal check, because the lines after it index the groups and would read out of bounds if one
  // were missing.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].label, "Today");
  EXPECT_EQ(all[0].entries.size(), 2u);
  EXPECT_EQ(all[1].label, "Yesterday");
  EXPECT_EQ(all[2].label, "2025/12/29");
  EXPECT_EQ(all[2].entries[0].id, 2);
  EXPECT_EQ(all[2].entries[1].id, 1);

  // The filter drops rows before days are formed: only ids 4 and 2 remain, so yesterday, which
  // holds a dictation alone, yields no empty group.
  const auto corrections = group_by_day(rows, HistoryFilter::Correction, now);
  ASSERT_EQ(corrections.size(), 2u);
  EXPECT_EQ(corrections[0].entries[0].id, 4);
  EXPECT_EQ(corrections[1].entries[0].id, 2);
  EXPECT_EQ(group_by_day(rows, HistoryFilter::Translate, now).size(), 1u);
  EXPECT_EQ(group_by_day(rows, HistoryFilter::Dictation, now)[0].entries.size(), 1u);
}

// Copy needs an ok status and text that is more than white space. Retry needs a status other than
// ok, a recording, and what the kind works on: a correction its original text, a translation its
// target language. Blank strings count as absent, for the path " " as for the target " ". An error
// row shows its partial text if it has some, while a cancelled row shows its status even with text
// "x" stored.
TEST_F(EnglishTest, RowSlotsAndTexts) {
  using history::EntryKind;
  using history::EntryStatus;
  const struct {
    EntryKind kind;
    EntryStatus status;
    std::string text;
    std::optional<std::string> audio;
    std::optional<std::string> original;
    std::optional<std::string> target;
    bool audio_slot, copy, retry;
    std::string shown;
    std::string colour;
  } cases[] = {
      {EntryKind::Dictation,
       EntryStatus::Ok,
       "hello",
       "/a.wav",
       {},
       {},
       true,
       true,
       false,
       "hello",
       "secondary.foreground"},
      {EntryKind::Dictation,
       EntryStatus::Ok,
       " \u3000 ",
       {},
       {},
       {},
       false,
       false,
       false,
       " \u3000 ",
       "secondary.foreground"},
      {EntryKind::Dictation,
       EntryStatus::Error,
       "",
       "/a.wav",
       {},
       {},
       true,
       false,
       true,
       "(Unfinished — retry available)",
       "danger.background"},
      {EntryKind::Dictation,
       EntryStatus::Error,
       "part",
       " ",
       {},
       {},
       false,
       false,
       false,
       "part",
       "danger.background"},
      {EntryKind::Correction,
       EntryStatus::Error,
       "",
       "/a.wav",
       {},
       {},
       true,
       false,
       false,
       "(Unfinished — retry available)",
       "danger.background"},
      {EntryKind::Correction,
       EntryStatus::Error,
       "",
       "/a.wav",
       "orig",
       {},
       true,
       false,
       true,
       "(Unfinished — retry available)",
       "danger.background"},
      {EntryKind::Translate,
       EntryStatus::Cancelled,
       "x",
       "/a.wav",
       {},
       "en",
       true,
       false,
       true,
       "(Cancelled)",
       "muted.foreground"},
      {EntryKind::Translate,
       EntryStatus::Empty,
       "",
       "/a.wav",
       {},
       " ",
       true,
       false,
       false,
       "(Nothing recognized)",
       "muted.foreground"},
      {EntryKind::Dictation,
       EntryStatus::Empty,
       "",
       "/a.wav",
       {},
       {},
       true,
       false,
       true,
       "(Nothing recognized)",
       "muted.foreground"},
      // A take into a password field: an ok row without text or recording, nothing to offer.
      {EntryKind::Dictation,
       EntryStatus::Ok,
       "",
       {},
       {},
       {},
       false,
       false,
       false,
       "(Dictated into a password field)",
       "muted.foreground"},
  };
  for (const auto& c : cases) {
    history::HistoryEntry e;
    e.kind = c.kind;
    e.status = c.status;
    e.cleaned_text = c.text;
    e.audio_path = c.audio;
    e.original_text = c.original;
    e.target_lang = c.target;
    const RowSlots s = row_slots(e);
    EXPECT_EQ(s.has_audio, c.audio_slot) << c.shown;
    EXPECT_EQ(s.can_copy, c.copy) << c.shown;
    EXPECT_EQ(s.can_retry, c.retry) << c.shown;
    // Only a truly empty ok text without a recording turns into the password-field note; the row
    // holding just white space is shown as stored.
    const RowText t = row_text(e);
    EXPECT_EQ(t.text, c.shown);
    EXPECT_EQ(t.color_key, c.colour);
  }
}

// Having no value matches only having no value; it is not treated as some number of days.
TEST(Retention, ChipSelectedOnlyByItsOwnSetting) {
  EXPECT_TRUE(retention_selected(7, 7));
  EXPECT_FALSE(retention_selected(7, 30));
  EXPECT_TRUE(retention_selected(std::nullopt, std::nullopt));
  EXPECT_FALSE(retention_selected(std::nullopt, 14));
  // A setting of 14 equals none of these three periods, so none of them may appear selected.
  for (std::uint32_t d : {7u, 30u, 90u}) EXPECT_FALSE(retention_selected(d, 14)) << d;
}

// A damaged row's length must not overflow the wait or leave the timer's range.
TEST(PlaybackWait, ClipLengthPlusHalfASecondWithoutOverflow) {
  // Half a second is added to the clip length, negative lengths count as 0, and the sum is capped
  // at kMaxTimerWait. For max - 100 the plain addition of 500 would overflow a signed integer, so
  // the limit has to be applied before adding.
  const auto max = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::int64_t, long long> cases[] = {
      {3000, 3500},
      {0, 500},
      {-40, 500},
      {std::numeric_limits<std::int64_t>::min(), 500},
      {max - 100, kMaxTimerWait.count()},
      {max, kMaxTimerWait.count()},
      {kMaxTimerWait.count(), kMaxTimerWait.count()},
  };
  for (const auto& [audio, want] : cases) EXPECT_EQ(playback_wait(audio).count(), want) << audio;
}

TEST(DictionaryFilter, SearchIsTrimmedLowerCasedAndCombinedWithTheSource) {
  using dictionary::TermSource;
  const std::vector<dictionary::DictTerm> terms = {{"ABC", TermSource::Manual},
                                                   {"xABCy", TermSource::Auto},
                                                   {"Straße", TermSource::Manual},
                                                   {"ÉCOLE", TermSource::Auto},
                                                   {"other", TermSource::Manual}};
  // Returns just the matching terms in the order filter_terms gives them, so that comparisons
  // cover order as well as content.
  auto names = [&](DictFilter f, std::string_view q) {
    std::vector<std::string> out;
    for (const auto& t : filter_terms(terms, f, q)) out.push_back(t.term);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(DictFilter::All, " Abc\u3000"), (V{"ABC", "xABCy"}));
  EXPECT_EQ(names(DictFilter::Auto, "abc"), (V{"xABCy"}));
  EXPECT_EQ(names(DictFilter::Manual, "abc"), (V{"ABC"}));
  EXPECT_EQ(names(DictFilter::All, "école"), (V{"ÉCOLE"}));
  // Both sides are lower-cased, not case-folded: "strasse" is not contained in "straße", although
  // "ß" upper-cases to "SS".
  EXPECT_EQ(names(DictFilter::All, "STRASSE"), (V{}));
  // A query of nothing but white space trims to empty and then matches every term, the same as no
  // search.
  EXPECT_EQ(names(DictFilter::All, "   ").size(), terms.size());
  EXPECT_EQ(names(DictFilter::Manual, "").size(), 3u);
}

// The arguments are the size of the store, the terms left after filtering, and whether a sync is
// running. Syncing matters only while the store is empty; with terms stored, the filtered count
// alone decides between the grid and the no-match text.
TEST(DictionaryContent, CaseByStoreSizeKeptTermsAndSyncing) {
  EXPECT_EQ(dict_content(0, 0, true), DictContent::Syncing);
  EXPECT_EQ(dict_content(0, 0, false), DictContent::Empty);
  EXPECT_EQ(dict_content(3, 0, true), DictContent::NoMatch);
  EXPECT_EQ(dict_content(3, 2, true), DictContent::Grid);
}

// The ideographic space, no-break space and em space take several bytes in UTF-8, so a byte-wise
// isspace() would miss them. Spaces between letters stay.
TEST(TrimUnicode, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(trim_unicode(" \u2003 "), "");
  EXPECT_EQ(trim_unicode("x"), "x");
}

}  // namespace
}  // namespace tq::main_window

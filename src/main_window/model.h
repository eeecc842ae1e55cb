#pragma once
// The main window's rules as plain values, without Qt: the figures of the Home page, the day
// groups and row slots of the History page, the quota of the sidebar and the dictionary's filter.
// The pages draw what these give; tests check them by tables.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/dictionary.h"
#include "session/history.h"

namespace tq::main_window {

enum class Page : std::uint8_t { Home = 0, History = 1, Dictionary = 2 };

enum class HistoryFilter : std::uint8_t { All = 0, Dictation = 1, Translate = 2, Correction = 3 };

enum class DictFilter : std::uint8_t { All = 0, Auto = 1, Manual = 2 };

// "1,234,567"; 999 and 0 unchanged.
std::string format_thousands(std::uint64_t n);

// A time statistic as the stat card shows it: the value and its unit ("45" "min", "1" "h 30m").
struct DurationText {
  std::string value;
  std::string unit;
  friend bool operator==(const DurationText&, const DurationText&) = default;
};
DurationText format_duration(std::int64_t ms);

// What the Home page shows of the statistics.
struct HomeFigures {
  std::int64_t speed_cpm = 0;  // characters per minute, rounded
  std::int64_t saved_ms = 0;   // typing at 200 characters per minute, less the speaking time
  DurationText total_time;
  DurationText saved_time;
  std::string characters;
  std::string sessions;
};
HomeFigures home_figures(const history::HistoryStats& stats);

// The weekly quota block; none when it is not shown (no record, Pro, or no limit).
struct Quota {
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
  float fraction = 0;  // of the bar, 0..1
  bool over = false;   // figures and bar in the theme's red
};
struct UsageRecord {
  std::optional<std::uint64_t> quota_limit;
  std::uint64_t words_this_week = 0;
  std::uint64_t dictations_this_week = 0;
  bool is_pro = false;
  friend bool operator==(const UsageRecord&, const UsageRecord&) = default;
};
std::optional<Quota> quota_of(const std::optional<UsageRecord>& usage);

// The first character of the account name, upper-cased; "A" for an empty name.
std::string avatar_initial(std::string_view name);

// ---- History ---------------------------------------------------------------------------------

bool filter_keeps(HistoryFilter filter, history::EntryKind kind);

// The local calendar date of a Unix time in the process's time zone; none when it cannot be
// represented.
struct LocalDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  friend bool operator==(const LocalDate&, const LocalDate&) = default;
};
std::optional<LocalDate> local_date(std::int64_t unix_seconds);
// "Today", "Yesterday", or the date; empty when the time cannot be represented.
std::string day_label(std::int64_t created_at_unix, std::int64_t now_unix);
// "HH:MM" in local time; empty when the time cannot be represented.
std::string time_label(std::int64_t created_at_unix);

// Contains a character that is not Unicode white space.
bool non_blank(std::string_view text);

struct RowSlots {
  bool has_audio = false;
  bool can_copy = false;
  bool can_retry = false;
};
RowSlots row_slots(const history::HistoryEntry& entry);

// The text a row shows and the palette key of its colour.
struct RowText {
  std::string text;
  std::string color_key;
};
RowText row_text(const history::HistoryEntry& entry);

struct DayGroup {
  std::string label;
  std::vector<history::HistoryEntry> entries;
};
// The rows the filter keeps, in order, grouped by consecutive equal day labels.
std::vector<DayGroup> group_by_day(const std::vector<history::HistoryEntry>& rows,
                                   HistoryFilter filter, std::int64_t now_unix);

// The retention chips: 7, 30 and 90 days and Forever.
bool retention_selected(std::optional<std::uint32_t> chip_days,
                        std::optional<std::uint32_t> setting);

// How long a playback's end timer waits: the clip's length (never below 0) plus 500 ms, added
// without overflow and kept within what a toolkit timer holds.
inline constexpr std::chrono::milliseconds kMaxTimerWait{2'147'483'647};
std::chrono::milliseconds playback_wait(std::int64_t audio_ms);

// ---- Dictionary ------------------------------------------------------------------------------

// Leading and trailing Unicode white space removed.
std::string trim_unicode(std::string_view text);
// The full Unicode lower-case mapping.
std::string lower_unicode(std::string_view text);

// The terms the filter and the search text keep, in store order.
std::vector<dictionary::DictTerm> filter_terms(const std::vector<dictionary::DictTerm>& terms,
                                               DictFilter filter, std::string_view search);

enum class DictContent { Syncing, Grid, NoMatch, Empty };
DictContent dict_content(std::size_t total_terms, std::size_t kept_terms, bool syncing);

}  // namespace tq::main_window

/*
 * Turns stored history, usage and dictionary records into the plain values the pages draw:
 * figures, labels, slots, groups and filtered lists. The functions work from their arguments, the
 * process's time zone and the interface language, and keep no state between calls. Time takes one
 * path: local_tm breaks a Unix time down, local_date cuts it to a date, day_label words that date
 * against now, and group_by_day gathers rows under the words. Times that cannot be converted
 * travel as empty optionals and end as empty labels.
 */
#include "main_window/model.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "i18n/i18n.h"

namespace tq::main_window {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// A subtraction can only overflow downward when b is positive and upward when it is negative, so
// the sign of b picks the end to clamp to.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? kInt64Min : kInt64Max;
  return out;
}

// A double truncated toward zero into the 64-bit range.
std::int64_t saturating_trunc(double v) {
  // NaN fails both range tests below, and casting it to an integer is undefined, so it is caught
  // first.
  if (std::isnan(v)) return 0;
  // As a double this literal rounds up to 2^63, one past the largest int64, so >= stops exactly
  // the values whose cast would be undefined.
  if (v >= 9223372036854775807.0) return kInt64Max;
  if (v <= -9223372036854775808.0) return kInt64Min;
  return static_cast<std::int64_t>(v);
}

// Same guards as saturating_trunc, but halves round away from zero: 2.5 gives 3.
std::int64_t saturating_round(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return kInt64Max;
  if (v <= -9223372036854775808.0) return kInt64Min;
  return std::llround(v);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last in its
  // year.
  y -= m <= 2;
  // Division rounds toward zero, so 399 is taken off negative years to get the floor: year -1
  // gives era -1 and year 399 of it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day within a year that starts on 1 March: 1 January has month index 10, so (153 * 10 + 2) / 5
  // + 0 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 moves the origin from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 itself: era 4, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::tm> local_tm(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  // Where time_t is narrower than 64 bits, a value changed by the cast is refused instead of being
  // shown as another date.
  if (static_cast<std::int64_t>(t) != unix_seconds) return std::nullopt;
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return tm;
}

// i must be the start of a character inside the text; len receives its byte length, which the
// caller steps by.
bool is_space_at(std::string_view valid, std::size_t i, std::size_t* len) {
  const auto [c, n] = base::utf8::decode_at(valid, i);
  *len = n;
  return base::utf8::is_white_space(c);
}

}  // namespace

std::string format_thousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one with 6 left
    // and one with 3 left. The i > 0 test keeps 123 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

DurationText format_duration(std::int64_t ms) {
  // Whole minutes past the hour, cut off and not rounded: 5,400,000 ms is 5400 s, leaving 1800 s,
  // so 30; the hours below then give 1.
  const std::int64_t minutes = ((ms / 1000) % 3600) / 60;
  if (ms < 3'600'000) return {std::to_string(minutes), i18n::text("home.minutes")};
  const std::string m = std::to_string(minutes);
  return {std::to_string(ms / 3'600'000), i18n::text("home.duration_hm", {{"m", m}})};
}

HomeFigures home_figures(const history::HistoryStats& s) {
  HomeFigures f;
  // Without audio the speed stays 0, which also avoids dividing by zero. 300 characters in 90,000
  // ms, or 1.5 minutes, give 200.
  if (s.total_audio_ms >= 1) {
    f.speed_cpm = saturating_round(static_cast<double>(s.total_chars) /
                                   (static_cast<double>(s.total_audio_ms) / 60000.0));
  }
  const std::int64_t typing_ms =
      saturating_trunc(static_cast<double>(s.total_chars) / 200.0 * 60000.0);
  // 1000 characters would take 300,000 ms to type; with 120,000 ms spoken, 180,000 ms are saved.
  // Speaking slower than typing counts as 0, never as a loss.
  f.saved_ms = std::max<std::int64_t>(0, saturating_sub(typing_ms, s.total_audio_ms));
  f.total_time = format_duration(s.total_audio_ms);
  f.saved_time = format_duration(f.saved_ms);
  f.characters = std::to_string(s.total_chars);
  f.sessions = std::to_string(s.count);
  return f;
}

std::optional<Quota> quota_of(const std::optional<UsageRecord>& usage) {
  if (!usage || usage->is_pro || !usage->quota_limit) return std::nullopt;
  Quota q;
  q.used = usage->words_this_week;
  q.limit = *usage->quota_limit;
  // A limit of 0 gives an empty bar instead of a division by zero, and the test below keeps it
  // from counting as over. Reaching the limit exactly does count: 2000 of 2000 is over.
  q.fraction = q.limit == 0
                   ? 0.0f
                   : std::min(static_cast<float>(q.used) / static_cast<float>(q.limit), 1.0f);
  q.over = q.limit >= 1 && q.used >= q.limit;
  return q;
}

std::string avatar_initial(std::string_view name) {
  const std::string valid = base::utf8::to_valid(name);
  if (valid.empty()) return "A";
  // The length of the whole first character in bytes, so a multi-byte letter is not cut in half.
  const std::size_t len = base::utf8::decode_at(valid, 0).second;
  return QString::fromUtf8(valid.data(), static_cast<qsizetype>(len)).toUpper().toStdString();
}

bool filter_keeps(HistoryFilter filter, history::EntryKind kind) {
  switch (filter) {
    case HistoryFilter::All:
      return true;
    case HistoryFilter::Dictation:
      return kind == history::EntryKind::Dictation;
    case HistoryFilter::Translate:
      return kind == history::EntryKind::Translate;
    case HistoryFilter::Correction:
      return kind == history::EntryKind::Correction;
  }
  // Reached only by a value outside the enum; the row is then kept.
  return true;
}

std::optional<LocalDate> local_date(std::int64_t unix_seconds) {
  const auto tm = local_tm(unix_seconds);
  if (!tm) return std::nullopt;
  return LocalDate{tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday};
}

std::string day_label(std::int64_t created_at_unix, std::int64_t now_unix) {
  const auto date = local_date(created_at_unix);
  if (!date) return {};
  // If the current time cannot be converted, the row still gets its full date.
  if (const auto today = local_date(now_unix)) {
    // Day numbers are compared, not seconds, so 23:59 and 00:01 fall on different days, and 31
    // December is yesterday on 1 January. Rows dated after today get the full date.
    const std::int64_t row_day = days_from_civil(date->year, static_cast<unsigned>(date->month),
                                                 static_cast<unsigned>(date->day));
    const std::int64_t today_day = days_from_civil(today->year, static_cast<unsigned>(today->month),
                                                   static_cast<unsigned>(today->day));
    if (row_day == today_day) return i18n::text("history.today");
    if (row_day == today_day - 1) return i18n::text("history.yesterday");
  }
  const std::string y = std::to_string(date->year);
  const std::string m = std::to_string(date->month);
  const std::string d = std::to_string(date->day);
  return i18n::text("history.date_full", {{"y", y}, {"m", m}, {"d", d}});
}

std::string time_label(std::int64_t created_at_unix) {
  const auto tm = local_tm(created_at_unix);
  if (!tm) return {};
  char buf[16];
  const std::size_t n = std::strftime(buf, sizeof buf, "%H:%M", &*tm);
  return std::string(buf, n);
}

bool non_blank(std::string_view text) {
  const std::string valid = base::utf8::to_valid(text);
  for (std::size_t i = 0; i < valid.size();) {
    std::size_t len = 1;
    if (!is_space_at(valid, i, &len)) return true;
    i += len;
  }
  return false;
}

RowSlots row_slots(const history::HistoryEntry& e) {
  using history::EntryKind;
  using history::EntryStatus;
  RowSlots s;
  // Only the path's text is looked at, not whether the recording is still on disk.
  s.has_audio = e.audio_path && non_blank(*e.audio_path);
  s.can_copy = e.status == EntryStatus::Ok && non_blank(e.cleaned_text);
  // A retry needs the recording and whatever else its kind works from: the original text for a
  // correction, the target language for a translation. Empty and cancelled rows qualify as well as
  // failed ones.
  if (e.status != EntryStatus::Ok && s.has_audio) {
    switch (e.kind) {
      case EntryKind::Dictation:
        s.can_retry = true;
        break;
      case EntryKind::Correction:
        s.can_retry = e.original_text && non_blank(*e.original_text);
        break;
      case EntryKind::Translate:
        s.can_retry = e.target_lang && non_blank(*e.target_lang);
        break;
    }
  }
  return s;
}

RowText row_text(const history::HistoryEntry& e) {
  using history::EntryStatus;
  switch (e.status) {
    case EntryStatus::Ok:
      // A take into a password field keeps no text at all; any other ok row has some.
      if (e.cleaned_text.empty()) {
        return {i18n::text("history.password_field"), "muted.foreground"};
      }
      return {e.cleaned_text, "secondary.foreground"};
    case EntryStatus::Empty:
      return {i18n::text("history.empty_unrecognized"), "muted.foreground"};
    case EntryStatus::Error:
      // A failed row shows the text stored with it, and the general message only when that is
      // blank.
      return {non_blank(e.cleaned_text) ? e.cleaned_text : i18n::text("history.empty_failed"),
              "danger.background"};
    case EntryStatus::Cancelled:
      return {i18n::text("history.cancelled"), "muted.foreground"};
  }
  return {e.cleaned_text, "secondary.foreground"};
}

std::vector<DayGroup> group_by_day(const std::vector<history::HistoryEntry>& rows,
                                   HistoryFilter filter, std::int64_t now_unix) {
  std::vector<DayGroup> groups;
  // A label for each day rather than each row (the rows of a day come one after another): the
  // label's words cost more than the day's date.
  bool started = false;
  std::optional<LocalDate> last_date;
  for (const history::HistoryEntry& row : rows) {
    if (!filter_keeps(filter, row.kind)) continue;
    const std::optional<LocalDate> date = local_date(row.created_at_unix);
    // The started flag matters when the first row has no valid date: it would equal the empty
    // last_date, no group would be opened, and back() below would run on an empty vector.
    if (!started || date != last_date) {
      std::string label = day_label(row.created_at_unix, now_unix);
      // Only the last group is compared, so rows must arrive ordered by time; a day that comes
      // back later gets a second group.
      if (groups.empty() || groups.back().label != label) groups.push_back({std::move(label), {}});
      started = true;
      last_date = date;
    }
    groups.back().entries.push_back(row);
  }
  return groups;
}

bool retention_selected(std::optional<std::uint32_t> chip_days,
                        std::optional<std::uint32_t> setting) {
  // Two empty optionals are equal, so a chip without days matches a setting without days; an empty
  // one never equals 0.
  return chip_days == setting;
}

std::chrono::milliseconds playback_wait(std::int64_t audio_ms) {
  const std::int64_t clip = std::max<std::int64_t>(audio_ms, 0);
  std::int64_t wait = 0;
  // A clip of 3000 ms waits 3500 ms and a negative length 500 ms; a sum that overflows becomes the
  // maximum and is then cut to kMaxTimerWait.
  if (__builtin_add_overflow(clip, 500, &wait)) wait = kInt64Max;
  return std::chrono::milliseconds(std::min<std::int64_t>(wait, kMaxTimerWait.count()));
}

std::string trim_unicode(std::string_view text) {
  return std::string(base::utf8::trim_white_space(base::utf8::to_valid(text)));
}

std::string lower_unicode(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
      .toLower()
      .toStdString();
}

std::vector<dictionary::DictTerm> filter_terms(const std::vector<dictionary::DictTerm>& terms,
                                               DictFilter filter, std::string_view search) {
  // Search text and terms are lower-cased alike, so " QU " finds "Quorl" anywhere in the term. A
  // blank search becomes an empty query and keeps every term the source filter lets through.
  const std::string query = lower_unicode(trim_unicode(search));
  std::vector<dictionary::DictTerm> kept;
  for (const dictionary::DictTerm& t : terms) {
    if (filter == DictFilter::Auto && t.source != dictionary::TermSource::Auto) continue;
    if (filter == DictFilter::Manual && t.source != dictionary::TermSource::Manual) continue;
    if (!query.empty() && lower_unicode(t.term).find(query) == std::string::npos) continue;
    kept.push_back(t);
  }
  return kept;
}

DictContent dict_content(std::size_t total_terms, std::size_t kept_terms, bool syncing) {
  // The order of the tests decides: syncing shows only while there are no terms at all, so
  // existing ones stay visible during a sync. With 5 terms and none kept the answer is NoMatch.
  if (total_terms == 0 && syncing) return DictContent::Syncing;
  if (kept_terms > 0) return DictContent::Grid;
  if (total_terms > 0) return DictContent::NoMatch;
  return DictContent::Empty;
}

}  // namespace tq::main_window

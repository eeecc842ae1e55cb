/*
 * Converts history rows and their enums between database and program form, handles the store's
 * creation, end and clock, and predicts processing times. The prediction feeds medians of recent
 * samples into a bounded scaling, so a single outlier has little effect. from_row and
 * ENTRY_COLUMNS depend on the same column order and must change together.
 */
#include "session/history.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <utility>

#include "session/history_parts.h"
#include "session/history_schema.h"

namespace tq::history {

using namespace parts;
using namespace schema;

// These strings are what kind_from_text reads back; a new kind needs a case in both, or it turns
// into a dictation.
std::string_view kind_text(EntryKind kind) {
  switch (kind) {
    case EntryKind::Correction:
      return "correction";
    case EntryKind::Translate:
      return "translate";
    case EntryKind::Dictation:
      break;
  }
  return "dictation";
}

EntryKind kind_from_text(std::string_view text) {
  if (text == "translate") return EntryKind::Translate;
  if (text == "correction") return EntryKind::Correction;
  return EntryKind::Dictation;
}

std::string_view status_text(EntryStatus status) {
  switch (status) {
    case EntryStatus::Empty:
      return "empty";
    case EntryStatus::Error:
      return "error";
    case EntryStatus::Cancelled:
      return "cancelled";
    case EntryStatus::Ok:
      break;
  }
  return "ok";
}

EntryStatus status_from_text(std::string_view text) {
  if (text == "cancelled") return EntryStatus::Cancelled;
  if (text == "empty") return EntryStatus::Empty;
  if (text == "error") return EntryStatus::Error;
  return EntryStatus::Ok;
}

std::optional<HistoryEntry> HistoryEntry::from_row(const base::sqlite::Statement& row) {
  using base::sqlite::ColumnType;
  // NULL leaves the field empty and counts as success; only a value that cannot be read as text
  // makes the row fail.
  auto optional_text = [&](int i, std::optional<std::string>& out) {
    if (row.column_type(i) == ColumnType::Null) return true;
    out = row.column_text(i);
    return out.has_value();
  };
  auto id = row.column_int64(0);
  auto created = row.column_int64(1);
  auto kind = row.column_text(2);
  auto cleaned = row.column_text(3);
  auto lang = row.column_text(4);
  auto audio_ms = row.column_int64(6);
  auto char_count = row.column_int64(7);
  auto status = row.column_text(8);
  // These columns are required: a single unreadable one rejects the row rather than filling in a
  // default.
  if (!id || !created || !kind || !cleaned || !lang || !audio_ms || !char_count || !status) {
    return std::nullopt;
  }
  HistoryEntry e;
  e.id = *id;
  e.created_at_unix = *created;
  e.kind = kind_from_text(*kind);
  e.cleaned_text = std::move(*cleaned);
  e.lang = std::move(*lang);
  e.audio_ms = *audio_ms;
  e.char_count = *char_count;
  e.status = status_from_text(*status);
  if (!optional_text(5, e.source_app) || !optional_text(9, e.audio_path) ||
      !optional_text(11, e.original_text) || !optional_text(12, e.target_lang)) {
    return std::nullopt;
  }
  if (row.column_type(10) != ColumnType::Null) {
    e.transcribe_ms = row.column_int64(10);
    if (!e.transcribe_ms) return std::nullopt;
  }
  return e;
}

HistoryStore HistoryStore::open(WallClock clock, std::chrono::milliseconds busy_wait) {
  // The constructor only stores its arguments; open_store does the opening, so a store is usable
  // only once that has run.
  HistoryStore store(std::move(clock), busy_wait);
  store.open_store();
  return store;
}

HistoryStore::HistoryStore(WallClock clock, std::chrono::milliseconds busy_wait)
    : clock_(std::move(clock)), busy_wait_(busy_wait) {}

// Defaulted here rather than in the header, where Kept and KeptRecording are only declared and the
// vectors holding them could not be moved or destroyed.
HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore& HistoryStore::operator=(HistoryStore&&) noexcept = default;
HistoryStore::~HistoryStore() {
  // Said before they go, while the log still takes lines.
  say_losses();
}

base::WallTime HistoryStore::wall_now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

std::int64_t HistoryStore::now_unix() const {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch());
  // A clock set before 1970 gives 0 instead of a negative time.
  return std::max<std::int64_t>(secs.count(), 0);
}

// Takes its list by value because sorting reorders it. The list must not be empty: the even branch
// would index before the start. For 1, 2, 3, 10 the result is 2.5.
double median(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  if (n % 2 == 1) return static_cast<double>(values[n / 2]);
  return (static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2.0;
}

std::uint16_t predict_transcribe_ms(std::span<const TranscribeSample> samples,
                                    std::int64_t audio_ms, std::string_view cleanup) {
  constexpr std::uint64_t kFloor = 800;
  constexpr std::uint64_t kCap = 15'000;
  // With fewer than three samples a fixed guess is used, which also keeps empty lists away from
  // median.
  if (samples.size() < 3) return cleanup == "asr" ? 800 : 1'200;
  std::vector<std::int64_t> times;
  std::vector<std::int64_t> audio;
  for (const auto& s : samples) {
    times.push_back(s.transcribe_ms);
    audio.push_back(s.audio_ms);
  }
  double median_t = median(std::move(times));
  double median_a = median(std::move(audio));
  // 70% of the time is taken as fixed and 30% as growing with the audio. With medians of 2,000 ms
  // processing and 4,000 ms audio, a take of 8,000 ms gets a ratio of about 1.3, so roughly 2,600
  // ms. The lower bound of 1.0 on the divisor prevents division by zero.
  double ratio = 0.7 + 0.3 * static_cast<double>(std::max<std::int64_t>(audio_ms, 0)) /
                           std::max(median_a, 1.0);
  // The upper limit is reached at three times the median audio; longer takes predict no more.
  ratio = std::clamp(ratio, 0.7, 1.6);
  double raw = median_t * ratio;
  std::uint64_t estimate = 0;
  // Converting a double beyond the integer's range is undefined, so such values are capped before
  // the cast.
  if (raw >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    estimate = std::numeric_limits<std::uint64_t>::max();
  } else if (raw > 0) {  // negative and not-a-number give 0
    estimate = static_cast<std::uint64_t>(raw);
  }
  // The cap of 15,000 also guarantees that the narrowing to 16 bits loses nothing.
  return static_cast<std::uint16_t>(std::clamp(estimate, kFloor, kCap));
}

}  // namespace tq::history

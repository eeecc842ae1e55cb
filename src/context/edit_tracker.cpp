/*
 * Follows one field from the moment text was pasted into it and ends with a report of a small edit
 * or a stop with a verdict. start stores the first snapshot, on_poll shifts latest into previous
 * as new ones arrive, and finish compares the field's text with that first snapshot through
 * diff_edit. A Return pressed shortly before is treated apart, because sending a message clears
 * the field. In that case finish falls back to the snapshot before.
 */
#include "context/edit_tracker.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"

namespace tq::edit_tracker {
namespace {

constexpr std::string_view kTarget = "talvo_quorl_client::edit_tracker";
// Bounds the comparison, whose cost grows with the product of both lengths: at most 1,000 by 1,000
// steps.
constexpr std::size_t kCompareChars = 1'000;
constexpr auto kTrackingLimit = std::chrono::seconds(15);
constexpr auto kSubmitWindow = std::chrono::milliseconds(1'500);

// Sets len to the bytes the caller must advance, whether or not they are ignored. A kept
// multi-byte character passes through one byte at a time, since its continuation bytes match none
// of these lead bytes. The i + 2 checks keep a sequence cut off at the end from being read past
// the text.
bool ignored_in_diff(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b == '\n' || b == '\r') return true;
  if (b == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBB &&
      static_cast<unsigned char>(s[i + 2]) == 0xBF) {
    len = 3;
    return true;
  }
  if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto c = static_cast<unsigned char>(s[i + 2]);
    if (c >= 0x8B && c <= 0x8F) {  // U+200B..U+200F
      len = 3;
      return true;
    }
  }
  return false;
}

// Length of the longest common subsequence, keeping two rows of the table instead of all. After
// each swap prev is the finished row, and index 0 stays 0 in both, so an empty side gives 0.
std::size_t lcs_length(std::u32string_view x, std::u32string_view y) {
  std::vector<std::size_t> prev(y.size() + 1, 0);
  std::vector<std::size_t> row(y.size() + 1, 0);
  for (char32_t a : x) {
    for (std::size_t j = 1; j <= y.size(); ++j)
      row[j] = a == y[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], row[j - 1]);
    std::swap(prev, row);
  }
  return prev[y.size()];
}

FieldText field_text(const insertion::FieldSnapshot& s) {
  return FieldText{s.full_text, s.before_cursor, s.after_cursor};
}

// Writes counts and the verdict, none of the field's text.
void log_dropped(std::string_view verdict, std::string_view reason, const EditDiff& d) {
  TQ_INFO(kTarget, "edit-track: dropped (" + std::string(verdict) +
                       ") reason=" + std::string(reason) + " added=" + std::to_string(d.added) +
                       " removed=" + std::to_string(d.removed) +
                       " changed=" + std::to_string(d.changed));
}

// The window title is left out, so a title that changes while the user types does not end the
// tracking.
bool same_field(const insertion::FieldSnapshot& a, const insertion::FieldSnapshot& b) {
  return a.pid == b.pid && a.role == b.role && a.bundle_id == b.bundle_id;
}

}  // namespace

EditTracker EditTracker::start(std::string inserted_text, const insertion::FieldSnapshot& first,
                               base::TimePoint now) {
  EditTracker tracker;
  tracker.inserted_text = std::move(inserted_text);
  tracker.initial = first.clone();
  tracker.latest = first.clone();
  tracker.started_at = now;
  return tracker;
}

// Looks at the last key alone, so an ordinary key recorded after Return makes this false.
bool EditTracker::return_just_pressed(base::TimePoint now) const {
  return last_key && !last_key->ordinary && now - last_key->at <= kSubmitWindow;
}

PollResult EditTracker::on_poll(std::optional<insertion::FieldSnapshot> snapshot,
                                base::TimePoint now) {
  if (finished) return Stop{"finished"};
  if (!snapshot) return finish("focus-lost", now);
  // Checked before the snapshot is stored, so text from another field never reaches latest and the
  // verdict rests on the last good one.
  if (!same_field(*snapshot, initial)) return finish("focus-changed", now);
  previous = std::exchange(latest, std::move(*snapshot));
  // Comes after the exchange, so a timeout is judged on the newest text.
  if (now - started_at >= kTrackingLimit) return finish("timeout", now);
  if (return_just_pressed(now) && diff_edit(*this, latest.full_text).kind == DiffKind::Large)
    return finish("submitted", now);
  return KeepPolling{};
}

PollResult EditTracker::finish(std::string_view reason, base::TimePoint now) {
  finished = true;
  const EditDiff d = diff_edit(*this, latest.full_text);
  switch (d.kind) {
    case DiffKind::Unchanged:
      log_dropped("unchanged", reason, d);
      return Stop{"unchanged"};
    case DiffKind::Edit:
      return Report{build_report(*this, latest)};
    case DiffKind::Large:
      break;
  }
  if (!return_just_pressed(now)) {
    log_dropped("large-modify", reason, d);
    return Stop{"large-modify"};
  }
  // A message sent with Return empties the field; the snapshot before it holds the edit.
  const insertion::FieldSnapshot before = previous ? previous->clone() : initial.clone();
  // With "hello" as the edited text and an empty field after Return, the first diff is Large,
  // while this one sees "hello" again and can report it.
  const EditDiff d2 = diff_edit(*this, before.full_text);
  switch (d2.kind) {
    case DiffKind::Edit:
      return Report{build_report(*this, before)};
    case DiffKind::Large:
      log_dropped("large-modify", reason, d2);
      return Stop{"large-modify"};
    case DiffKind::Unchanged:
      break;
  }
  log_dropped("unchanged", reason, d2);
  return Stop{"unchanged"};
}

std::string normalize_for_diff(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    if (!ignored_in_diff(text, i, len)) out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

EditDiff diff_edit(const EditTracker& tracker, std::string_view current) {
  const std::string inserted = normalize_for_diff(tracker.inserted_text);
  const std::string now_text = normalize_for_diff(current);
  // Pasted text that still stands whole counts as unchanged, even if the user typed around it.
  if (inserted.empty() || now_text.find(inserted) != std::string::npos) return EditDiff{};

  // Invalid sequences read as U+FFFD, so nothing read from another application can throw the
  // comparison off its bounds.
  std::u32string x = base::utf8::code_points(normalize_for_diff(tracker.initial.full_text));
  std::u32string y = base::utf8::code_points(now_text);
  if (x.size() > kCompareChars) x.resize(kCompareChars);
  if (y.size() > kCompareChars) y.resize(kCompareChars);
  const std::size_t n = x.size();

  // Strips the common start and end before the costly comparison. For "hello wrld" and "hello
  // world" the prefix is 7 and the suffix 3, leaving nothing against "o": added 1, removed 0. The
  // suffix loop stops at what the prefix left, so the two cannot overlap and the lengths below
  // cannot wrap.
  std::size_t p = 0;
  while (p < x.size() && p < y.size() && x[p] == y[p]) ++p;
  std::size_t s = 0;
  while (s < x.size() - p && s < y.size() - p && x[x.size() - 1 - s] == y[y.size() - 1 - s]) ++s;
  const std::u32string_view x_mid = std::u32string_view(x).substr(p, x.size() - p - s);
  const std::u32string_view y_mid = std::u32string_view(y).substr(p, y.size() - p - s);
  const std::size_t lcs = lcs_length(x_mid, y_mid);

  EditDiff d;
  d.added = y_mid.size() - lcs;
  d.removed = x_mid.size() - lcs;
  d.changed = d.added + d.removed;
  // These count the raw, uncut texts, whereas n is the normalized length after the cut. With 100
  // characters at first, Large means fewer than 20 left, more than 50 removed or more than 200
  // changed in total.
  const double g = static_cast<double>(base::utf8::char_count(tracker.initial.full_text));
  const double h = static_cast<double>(base::utf8::char_count(current));
  const double size = static_cast<double>(n);
  const bool large = g * 0.2 > h || static_cast<double>(d.removed) > size * 0.5 ||
                     static_cast<double>(d.changed) > size * 2.0;
  d.kind = large ? DiffKind::Large : DiffKind::Edit;
  return d;
}

EditReport build_report(const EditTracker& tracker, const insertion::FieldSnapshot& chosen) {
  EditReport report;
  report.inserted_text = tracker.inserted_text;
  report.original_field = field_text(tracker.initial);
  report.edited_field = field_text(chosen);
  report.app = AppInfo{chosen.bundle_id, chosen.app_name, chosen.window_title};
  return report;
}

}  // namespace tq::edit_tracker

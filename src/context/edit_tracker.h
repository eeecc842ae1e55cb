#pragma once
// Watches a field after a dictation was pasted into it and decides what the user did: left the
// text alone, rewrote or cleared the field, or made a small edit worth learning from. The
// controller reads the field about once a second and hands each snapshot to on_poll; the
// tracker itself neither reads nor waits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/executor.h"
// The report's types are shared with the learning request, which declares them for now.
#include "context/dictionary.h"
#include "context/field_snapshot.h"

namespace tq::edit_tracker {

enum class DiffKind : std::uint8_t { Unchanged = 0, Edit = 1, Large = 2 };

struct EditDiff {
  DiffKind kind = DiffKind::Unchanged;
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t changed = 0;
  bool operator==(const EditDiff&) const = default;
};

struct KeepPolling {
  bool operator==(const KeepPolling&) const = default;
};
// "finished", "unchanged" or "large-modify".
struct Stop {
  std::string verdict;
  bool operator==(const Stop&) const = default;
};
struct Report {
  EditReport report;
};
using PollResult = std::variant<KeepPolling, Stop, Report>;

// The last key press the key tap reported while tracking; Return and keypad Enter are not
// ordinary.
struct LastKey {
  bool ordinary = true;
  base::TimePoint at;
};

struct EditTracker {
  std::string inserted_text;
  insertion::FieldSnapshot initial;
  insertion::FieldSnapshot latest;
  std::optional<insertion::FieldSnapshot> previous;
  base::TimePoint started_at;
  std::optional<LastKey> last_key;
  bool finished = false;

  // `first` is the first snapshot that showed the pasted text.
  static EditTracker start(std::string inserted_text, const insertion::FieldSnapshot& first,
                           base::TimePoint now);

  PollResult on_poll(std::optional<insertion::FieldSnapshot> snapshot, base::TimePoint now);
  // Marks the tracker finished and gives the final verdict; `reason` goes only into the log.
  PollResult finish(std::string_view reason, base::TimePoint now);

 private:
  bool return_just_pressed(base::TimePoint now) const;
};

EditDiff diff_edit(const EditTracker& tracker, std::string_view current);
// Without line feeds, carriage returns, U+FEFF and U+200B to U+200F.
std::string normalize_for_diff(std::string_view text);
EditReport build_report(const EditTracker& tracker, const insertion::FieldSnapshot& chosen);

}  // namespace tq::edit_tracker

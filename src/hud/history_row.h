#pragma once
// A take's history row as it is to be written: the row, its recording and the retention the
// history is pruned to afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/history.h"

namespace tq::hud {

struct HistoryRow {
  history::NewEntry entry;
  std::vector<std::uint8_t> audio;
  std::optional<std::uint32_t> retention;
  // The take's audio on disk until this row is written: it goes with the row.
  std::shared_ptr<history::TakeJournal> journal;
};

// Whether a take's target had the password field's role. Such a take keeps nothing of what was
// said: its row is written with status ok and no text (which the History page shows as dictated
// into a password field), without a recording, and a failed one writes no row at all.
bool is_password_role(const std::optional<std::string>& role);

// Inserts the row, writes its recording and sets its path, then prunes; the row's id, or none
// when nothing could hold it (a row the file refuses, or a recording its folder refuses, is kept
// by the store and written later).
std::optional<std::int64_t> write_history_row(history::HistoryStore& store, const HistoryRow& row);

}  // namespace tq::hud

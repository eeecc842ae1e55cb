#include "hud/history_row.h"

#include "base/ascii.h"
#include "os/ax_names.h"

namespace tq::hud {

bool is_password_role(const std::optional<std::string>& role) {
  return role && base::ascii_iequals(*role, os::kAxSecureTextFieldRole);
}

std::optional<std::int64_t> write_history_row(history::HistoryStore& store, const HistoryRow& row) {
  std::optional<std::int64_t> id = store.insert(row.entry);
  if (!id) return std::nullopt;
  // Until the recording is written too, a run that ends leaves its journal to the next start,
  // which is to give the recording to this row rather than make another.
  if (row.journal) row.journal->row_written(*id);
  if (!row.audio.empty()) store.add_recording(*id, row.audio);
  store.prune(row.retention);
  return id;
}

}  // namespace tq::hud

#include "hud/history_row.h"

#include "session/audio_store.h"

namespace tq::hud {

std::optional<std::int64_t> write_history_row(history::HistoryStore& store, const HistoryRow& row) {
  std::optional<std::int64_t> id = store.insert(row.entry);
  if (!id) return std::nullopt;
  if (!row.audio.empty()) {
    if (auto path = audio_store::write_wav(*id, row.audio)) store.set_audio_path(*id, *path);
  }
  store.prune(row.retention);
  return id;
}

}  // namespace tq::hud

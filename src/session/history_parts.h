#pragma once
// What the parts of HistoryStore share (its opening and recovery, its kept takes, its queries):
// the shape of a kept take and of a kept recording, the guard of the connection, and the small
// helpers they all use.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/fatal.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strict_json.h"
#include "session/audio_store.h"
#include "session/history.h"

namespace tq::history {

// A take the file did not take (yet): the whole row, or for a row already in the file its
// changed fields.
struct HistoryStore::Kept {
  HistoryEntry row;
  std::optional<std::string> cleanup;
  // The row is in the file; only the fields kRewriteKept sets wait.
  bool in_file = false;
  // Kept in memory alone (the folder took no file either): it ends with the process.
  bool in_memory = false;
};

// A recording its folder did not take (yet), for a row in the file or a kept one.
struct HistoryStore::KeptRecording {
  std::int64_t id = 0;
  // The bytes, while they are not beside the file (kept_recording_path).
  std::optional<audio_store::Pcm> pcm;
};

// Takes the connection for one operation; overlapping use is a programming error. While takes
// are kept the file was lately held by another program: the operation then does not wait for it.
class HistoryStore::Access {
 public:
  explicit Access(HistoryStore& store) : store_(store) {
    if (store_.busy_) base::fatal("history store already in use");
    store_.busy_ = true;
    if (!store_.kept_.empty()) store_.db_.set_busy_timeout(std::chrono::milliseconds(0));
  }
  ~Access() {
    store_.db_.set_busy_timeout(store_.busy_wait_);
    store_.busy_ = false;
  }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

 private:
  HistoryStore& store_;
};

namespace parts {

namespace fs = std::filesystem;
namespace sj = base::strict_json;
using base::quoted;

inline constexpr const char* kTarget = "talvo_quorl_client::history";

inline void warn(std::string_view what, const std::string& error) {
  TQ_WARN(kTarget, std::string(what) + error);
}

inline bool is_counted(const HistoryEntry& e) { return e.status == EntryStatus::Ok; }

// "<digits><suffix>" as a row id.
inline std::optional<std::int64_t> id_of_name(const std::string& name, std::string_view suffix) {
  if (name.size() <= suffix.size() || !name.ends_with(suffix) || name.size() - suffix.size() > 18) {
    return std::nullopt;
  }
  std::int64_t id = 0;
  for (std::size_t i = 0; i < name.size() - suffix.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    id = id * 10 + (name[i] - '0');
  }
  return id;
}

}  // namespace parts
}  // namespace tq::history

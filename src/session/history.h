#pragma once
// The local history of takes ("history.db" in the data directory, one row per dictation,
// correction or translation, with the path of its recording), and the processing-time prediction
// drawn from it. The controller writes rows and reads recent context and timings; the main window
// reads statistics and lists; start-up opens and prunes it. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/sqlite.h"
#include "session/audio_store.h"
#include "session/protocol.h"

namespace tq::history {

enum class EntryKind : std::uint8_t { Dictation = 0, Correction = 1, Translate = 2 };
enum class EntryStatus : std::uint8_t { Ok = 0, Empty = 1, Error = 2, Cancelled = 3 };

std::string_view kind_text(EntryKind kind);
// Unrecognised text reads as a dictation.
EntryKind kind_from_text(std::string_view text);
std::string_view status_text(EntryStatus status);
// Unrecognised text reads as ok.
EntryStatus status_from_text(std::string_view text);

// The columns every row query selects, in the order HistoryEntry::from_row reads them.
inline constexpr std::string_view ENTRY_COLUMNS =
    "id, created_at_unix, kind, cleaned_text, lang, source_app, audio_ms, char_count, status, "
    "audio_path, transcribe_ms, original_text, target_lang";

struct HistoryEntry {
  std::int64_t id = 0;
  std::int64_t created_at_unix = 0;
  EntryKind kind = EntryKind::Dictation;
  std::string cleaned_text;
  std::string lang;
  std::optional<std::string> source_app;
  std::int64_t audio_ms = 0;
  std::int64_t char_count = 0;
  EntryStatus status = EntryStatus::Ok;
  std::optional<std::string> audio_path;
  std::optional<std::int64_t> transcribe_ms;
  std::optional<std::string> original_text;
  std::optional<std::string> target_lang;

  // The row at the statement's cursor, selected with ENTRY_COLUMNS; none when a column holds a
  // value of the wrong type.
  static std::optional<HistoryEntry> from_row(const base::sqlite::Statement& row);
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct NewEntry {
  EntryKind kind = EntryKind::Dictation;
  EntryStatus status = EntryStatus::Ok;
  std::string cleaned_text;
  std::string lang;
  std::optional<std::string> original_text;
  std::optional<std::string> target_lang;
  std::optional<std::string> source_app;
  std::int64_t audio_ms = 0;
  std::int64_t char_count = 0;
  std::optional<std::int64_t> transcribe_ms;
  std::optional<std::string> cleanup;
};

struct HistoryStats {
  std::int64_t count = 0;
  std::int64_t total_chars = 0;
  std::int64_t total_audio_ms = 0;
  friend bool operator==(const HistoryStats&, const HistoryStats&) = default;
};

// One measured take: how long its recording was and how long the server took.
struct TranscribeSample {
  std::int64_t audio_ms = 0;
  std::int64_t transcribe_ms = 0;
  friend bool operator==(const TranscribeSample&, const TranscribeSample&) = default;
};

// The row queries that query_entries runs. They are fixed statements: SQL is never composed from
// outside input, and the one value each takes is bound as ?1.
enum class EntryQuery {
  // Ok rows with text created at or after ?1, oldest first (the recent context).
  RecentSince,
  // The newest ?1 rows, newest first (the main window's latest entry and its list).
  Newest,
};

using WallClock = std::function<base::WallTime()>;

class HistoryStore {
 public:
  // Opens "history.db" in the data directory; when that is impossible, a private in-memory
  // database (logged) whose recordings go to a private temporary folder. Never fails.
  static HistoryStore open(WallClock clock = {});

  HistoryStore(HistoryStore&&) noexcept;
  HistoryStore& operator=(HistoryStore&&) noexcept;
  ~HistoryStore();

  // Whether the store fell back to memory (it then lives only until quit).
  bool in_memory() const { return in_memory_; }

  // The new row's id, or none (logged).
  std::optional<std::int64_t> insert(const NewEntry& entry);
  void update_result(std::int64_t id, std::string_view cleaned_text, std::string_view lang,
                     std::int64_t char_count, EntryStatus status);
  // Invalid UTF-8 in the path is replaced.
  void set_audio_path(std::int64_t id, const std::filesystem::path& path);
  std::optional<HistoryEntry> get(std::int64_t id);
  // Ok rows with text of the last `window_secs` seconds, oldest first; none for a window of 0.
  std::vector<net::RecentContextItem> recent_context(std::uint32_t window_secs);
  // The newest `limit` measured ok takes of the clean-up style (a row without one counts as
  // "llm"), newest first.
  std::vector<TranscribeSample> recent_transcribe_samples(std::int64_t limit,
                                                          std::string_view cleanup);
  std::vector<HistoryEntry> query_entries(EntryQuery query, std::int64_t param);
  HistoryStats stats();
  // Deletes the row's recording, then the row.
  void delete_entry(std::int64_t id);
  // Deletes the rows older than the retention (and first their recordings); none keeps all.
  void prune(std::optional<std::uint32_t> retention_days);

 private:
  enum class AudioCondition { ById, CreatedBefore };

  HistoryStore(base::sqlite::Database db, bool in_memory, WallClock clock,
               std::unique_ptr<audio_store::PrivateFolder> recordings);
  std::int64_t now_unix() const;
  void delete_audio_where(AudioCondition condition, std::int64_t param);

  class Access;
  base::sqlite::Database db_;
  bool in_memory_ = false;
  WallClock clock_;
  std::unique_ptr<audio_store::PrivateFolder> private_recordings_;
  bool busy_ = false;
};

// The median of a non-empty list: the middle value, or the mean of the two middle values.
double median(std::vector<std::int64_t> values);
// The expected processing time of a take with `audio_ms` of audio, from recent samples of the
// same clean-up style: always between 800 and 15,000 ms.
std::uint16_t predict_transcribe_ms(std::span<const TranscribeSample> samples,
                                    std::int64_t audio_ms, std::string_view cleanup);

}  // namespace tq::history

#include "session/history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "base/fatal.h"
#include "base/files.h"
#include "base/log.h"
#include "base/utf8.h"
#include "core/config.h"

namespace tq::history {

namespace {

constexpr const char* kTarget = "talvo_quorl_client::history";

// Every statement is a constant; values are always bound.
#define TQ_ENTRY_COLUMNS                                                                      \
  "id, created_at_unix, kind, cleaned_text, lang, source_app, audio_ms, char_count, status, " \
  "audio_path, transcribe_ms, original_text, target_lang"

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS entries (\n"
    "id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "created_at_unix INTEGER NOT NULL,\n"
    "kind TEXT NOT NULL,\n"
    "cleaned_text TEXT NOT NULL,\n"
    "lang TEXT NOT NULL DEFAULT '',\n"
    "source_app TEXT,\n"
    "audio_ms INTEGER NOT NULL DEFAULT 0,\n"
    "char_count INTEGER NOT NULL DEFAULT 0,\n"
    "status TEXT NOT NULL DEFAULT 'ok',\n"
    "audio_path TEXT,\n"
    "transcribe_ms INTEGER,\n"
    "original_text TEXT,\n"
    "target_lang TEXT,\n"
    "cleanup TEXT\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_entries_created_at ON entries(created_at_unix);";

constexpr const char* kMigrations[] = {
    "ALTER TABLE entries ADD COLUMN status TEXT NOT NULL DEFAULT 'ok'",
    "ALTER TABLE entries ADD COLUMN audio_path TEXT",
    "ALTER TABLE entries ADD COLUMN transcribe_ms INTEGER",
    "ALTER TABLE entries ADD COLUMN original_text TEXT",
    "ALTER TABLE entries ADD COLUMN target_lang TEXT",
    "ALTER TABLE entries ADD COLUMN cleanup TEXT",
};

constexpr std::string_view kInsert =
    "INSERT INTO entries\n"
    "(created_at_unix, kind, status, cleaned_text, lang, original_text, target_lang,\n"
    "source_app, audio_ms, char_count, transcribe_ms, cleanup)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
constexpr std::string_view kUpdateResult =
    "UPDATE entries\n"
    "SET cleaned_text = ?1, lang = ?2, char_count = ?3, status = ?4\n"
    "WHERE id = ?5";
constexpr std::string_view kSetAudioPath = "UPDATE entries SET audio_path = ?1 WHERE id = ?2";
constexpr std::string_view kGet = "SELECT " TQ_ENTRY_COLUMNS " FROM entries WHERE id = ?1";
constexpr std::string_view kRecentSince =
    "SELECT " TQ_ENTRY_COLUMNS
    " FROM entries\n"
    "WHERE created_at_unix >= ?1 AND status = 'ok' AND cleaned_text <> ''\n"
    "ORDER BY created_at_unix ASC, id ASC";
constexpr std::string_view kNewest =
    "SELECT " TQ_ENTRY_COLUMNS " FROM entries ORDER BY created_at_unix DESC, id DESC LIMIT ?1";
constexpr std::string_view kTranscribeSamples =
    "SELECT audio_ms, transcribe_ms FROM entries\n"
    "WHERE status = 'ok' AND transcribe_ms IS NOT NULL AND transcribe_ms > 0\n"
    "AND audio_ms > 0 AND char_count > 0\n"
    "AND COALESCE(cleanup, 'llm') = ?2\n"
    "ORDER BY created_at_unix DESC, id DESC LIMIT ?1";
constexpr std::string_view kStats =
    "SELECT COUNT(*), COALESCE(SUM(char_count), 0), COALESCE(SUM(audio_ms), 0)\n"
    "FROM entries WHERE status = 'ok'";
constexpr std::string_view kDeleteById = "DELETE FROM entries WHERE id = ?1";
constexpr std::string_view kDeleteBefore = "DELETE FROM entries WHERE created_at_unix < ?1";
constexpr std::string_view kAudioById =
    "SELECT audio_path FROM entries WHERE id = ?1 AND audio_path IS NOT NULL";
constexpr std::string_view kAudioBefore =
    "SELECT audio_path FROM entries WHERE created_at_unix < ?1 AND audio_path IS NOT NULL";

#undef TQ_ENTRY_COLUMNS

void warn(std::string_view what, const std::string& error) {
  TQ_WARN(kTarget, std::string(what) + error);
}

// Runs one statement with its values bound in order as ?1, ?2, ...
template <class... V>
base::Result<void, std::string> run(base::sqlite::Database& db, std::string_view sql,
                                    const V&... values) {
  auto stmt = db.prepare(sql);
  if (!stmt) return base::err(stmt.error());
  int index = 0;
  bool bound = (stmt.value().bind(++index, values) && ...);
  if (!bound) return base::err(std::string("bind failed"));
  return stmt.value().run();
}

}  // namespace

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

// Takes the connection for one operation; overlapping use is a programming error.
class HistoryStore::Access {
 public:
  explicit Access(HistoryStore& store) : store_(store) {
    if (store_.busy_) base::fatal("history store already in use");
    store_.busy_ = true;
  }
  ~Access() { store_.busy_ = false; }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

 private:
  HistoryStore& store_;
};

HistoryStore HistoryStore::open(WallClock clock) {
  std::optional<base::sqlite::Database> db;
  if (auto data = config::data_dir()) {
    std::filesystem::path path = *data / "history.db";
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      warn("history: create dir failed: ", base::errno_text(ec.value()));
    } else {
      auto opened = base::sqlite::Database::open(path.string());
      if (opened) {
        db.emplace(std::move(opened).value());
        // A take's row is written on the way from the final text to the paste: with the
        // write-ahead log and syncs at its checkpoints only, that write waits for no disk flush
        // on a busy machine. A crash of the program still loses no row (a power cut may lose
        // the last ones).
        if (auto wal = db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !wal)
          warn("history: write-ahead log unavailable: ", wal.error());
      } else {
        warn("history: open " + path.string() + " failed: ", opened.error());
      }
    }
  }
  bool in_memory = !db;
  std::unique_ptr<audio_store::PrivateFolder> recordings;
  if (in_memory) {
    TQ_WARN(kTarget, "history: on-disk store unavailable; using in-memory");
    auto opened = base::sqlite::Database::open(":memory:");
    if (!opened) base::fatal("open in-memory sqlite", opened.error());
    db.emplace(std::move(opened).value());
    recordings = audio_store::PrivateFolder::create();
  }
  if (auto schema = db->exec(kSchema); !schema) warn("history: migrate failed: ", schema.error());
  for (const char* migration : kMigrations) {
    // Each fails once its column exists, which is every open after the first.
    (void)db->exec(migration);
  }
  return HistoryStore(std::move(*db), in_memory, std::move(clock), std::move(recordings));
}

HistoryStore::HistoryStore(base::sqlite::Database db, bool in_memory, WallClock clock,
                           std::unique_ptr<audio_store::PrivateFolder> recordings)
    : db_(std::move(db)),
      in_memory_(in_memory),
      clock_(std::move(clock)),
      private_recordings_(std::move(recordings)) {}

HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore& HistoryStore::operator=(HistoryStore&&) noexcept = default;
HistoryStore::~HistoryStore() = default;

std::int64_t HistoryStore::now_unix() const {
  base::WallTime now = clock_ ? clock_() : std::chrono::system_clock::now();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::max<std::int64_t>(secs, 0);
}

std::optional<std::int64_t> HistoryStore::insert(const NewEntry& e) {
  Access access(*this);
  auto done =
      run(db_, kInsert, now_unix(), kind_text(e.kind), status_text(e.status),
          std::string_view(e.cleaned_text), std::string_view(e.lang), e.original_text,
          e.target_lang, e.source_app, e.audio_ms, e.char_count, e.transcribe_ms, e.cleanup);
  if (!done) {
    warn("history: insert failed: ", done.error());
    return std::nullopt;
  }
  return db_.last_insert_rowid();
}

void HistoryStore::update_result(std::int64_t id, std::string_view cleaned_text,
                                 std::string_view lang, std::int64_t char_count,
                                 EntryStatus status) {
  Access access(*this);
  auto done = run(db_, kUpdateResult, cleaned_text, lang, char_count, status_text(status), id);
  if (!done) warn("history: update_result failed: ", done.error());
}

void HistoryStore::set_audio_path(std::int64_t id, const std::filesystem::path& path) {
  Access access(*this);
  std::string text = base::utf8::to_valid(path.string());
  auto done = run(db_, kSetAudioPath, std::string_view(text), id);
  if (!done) warn("history: set_audio_path failed: ", done.error());
}

std::optional<HistoryEntry> HistoryStore::get(std::int64_t id) {
  Access access(*this);
  auto stmt = db_.prepare(kGet);
  if (!stmt || !stmt.value().bind(1, id)) return std::nullopt;
  auto row = stmt.value().step();
  if (!row || !row.value()) return std::nullopt;
  return HistoryEntry::from_row(stmt.value());
}

std::vector<net::RecentContextItem> HistoryStore::recent_context(std::uint32_t window_secs) {
  if (window_secs == 0) return {};
  std::vector<net::RecentContextItem> items;
  for (auto& e : query_entries(EntryQuery::RecentSince,
                               now_unix() - static_cast<std::int64_t>(window_secs))) {
    items.push_back(net::RecentContextItem{e.created_at_unix, std::move(e.cleaned_text)});
  }
  return items;
}

std::vector<TranscribeSample> HistoryStore::recent_transcribe_samples(std::int64_t limit,
                                                                      std::string_view cleanup) {
  Access access(*this);
  auto stmt = db_.prepare(kTranscribeSamples);
  if (!stmt) {
    warn("history: prepare transcribe samples failed: ", stmt.error());
    return {};
  }
  auto& s = stmt.value();
  if (!s.bind(1, limit) || !s.bind(2, cleanup)) {
    warn("history: transcribe samples query failed: ", "bind failed");
    return {};
  }
  std::vector<TranscribeSample> samples;
  for (;;) {
    auto row = s.step();
    if (!row) {
      warn("history: transcribe samples query failed: ", row.error());
      return {};
    }
    if (!row.value()) break;
    auto audio_ms = s.column_int64(0);
    auto transcribe_ms = s.column_int64(1);
    if (audio_ms && transcribe_ms) samples.push_back({*audio_ms, *transcribe_ms});
  }
  return samples;
}

std::vector<HistoryEntry> HistoryStore::query_entries(EntryQuery query, std::int64_t param) {
  Access access(*this);
  auto stmt = db_.prepare(query == EntryQuery::RecentSince ? kRecentSince : kNewest);
  if (!stmt) {
    warn("history: prepare failed: ", stmt.error());
    return {};
  }
  auto& s = stmt.value();
  if (!s.bind(1, param)) {
    warn("history: query failed: ", "bind failed");
    return {};
  }
  std::vector<HistoryEntry> entries;
  for (;;) {
    auto row = s.step();
    if (!row) {
      warn("history: query failed: ", row.error());
      return {};
    }
    if (!row.value()) break;
    if (auto e = HistoryEntry::from_row(s)) entries.push_back(std::move(*e));
  }
  return entries;
}

HistoryStats HistoryStore::stats() {
  Access access(*this);
  auto stmt = db_.prepare(kStats);
  if (!stmt) return {};
  auto& s = stmt.value();
  auto row = s.step();
  if (!row || !row.value()) return {};
  auto count = s.column_int64(0);
  auto chars = s.column_int64(1);
  auto audio = s.column_int64(2);
  if (!count || !chars || !audio) return {};
  return HistoryStats{*count, *chars, *audio};
}

void HistoryStore::delete_entry(std::int64_t id) {
  delete_audio_where(AudioCondition::ById, id);
  Access access(*this);
  auto done = run(db_, kDeleteById, id);
  if (!done) warn("history: delete failed: ", done.error());
}

void HistoryStore::prune(std::optional<std::uint32_t> retention_days) {
  if (!retention_days) return;
  std::int64_t cutoff = now_unix() - static_cast<std::int64_t>(*retention_days) * 86'400;
  delete_audio_where(AudioCondition::CreatedBefore, cutoff);
  Access access(*this);
  auto done = run(db_, kDeleteBefore, cutoff);
  if (!done) warn("history: prune failed: ", done.error());
}

void HistoryStore::delete_audio_where(AudioCondition condition, std::int64_t param) {
  Access access(*this);
  auto stmt = db_.prepare(condition == AudioCondition::ById ? kAudioById : kAudioBefore);
  if (!stmt) {
    warn("history: prepare audio cleanup failed: ", stmt.error());
    return;
  }
  auto& s = stmt.value();
  if (!s.bind(1, param)) {
    warn("history: audio cleanup query failed: ", "bind failed");
    return;
  }
  std::vector<std::string> paths;
  for (;;) {
    auto row = s.step();
    if (!row) {
      warn("history: audio cleanup query failed: ", row.error());
      break;
    }
    if (!row.value()) break;
    if (auto path = s.column_text(0)) paths.push_back(std::move(*path));
  }
  for (const auto& path : paths) audio_store::delete_file(path);
}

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
  if (samples.size() < 3) return cleanup == "asr" ? 800 : 1'200;
  std::vector<std::int64_t> times;
  std::vector<std::int64_t> audio;
  for (const auto& s : samples) {
    times.push_back(s.transcribe_ms);
    audio.push_back(s.audio_ms);
  }
  double median_t = median(std::move(times));
  double median_a = median(std::move(audio));
  double ratio = 0.7 + 0.3 * static_cast<double>(std::max<std::int64_t>(audio_ms, 0)) /
                           std::max(median_a, 1.0);
  ratio = std::clamp(ratio, 0.7, 1.6);
  double raw = median_t * ratio;
  std::uint64_t estimate = 0;
  if (raw >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    estimate = std::numeric_limits<std::uint64_t>::max();
  } else if (raw > 0) {  // negative and not-a-number give 0
    estimate = static_cast<std::uint64_t>(raw);
  }
  return static_cast<std::uint16_t>(std::clamp(estimate, kFloor, kCap));
}

}  // namespace tq::history

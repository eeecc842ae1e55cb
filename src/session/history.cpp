#include "session/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fatal.h"
#include "base/files.h"
#include "base/log.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "core/config.h"

namespace tq::history {

namespace {

namespace fs = std::filesystem;
namespace sj = base::strict_json;
using base::sqlite::Database;
using base::sqlite::Error;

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

// Readers (a person's sqlite3, a backup tool) then never hold up a write. The mode stays with the
// file; older builds read it as well.
constexpr const char* kJournal = "PRAGMA journal_mode=WAL";
// Every write waits until the journal is on the disk, so that no take is lost to a power cut; a
// deletion alone does not wait (see delete_entry).
constexpr const char* kSynced = "PRAGMA synchronous=FULL";
constexpr const char* kUnsynced = "PRAGMA synchronous=NORMAL";
// Home's figures (count, characters and audio of the ok rows): the index answers them without
// reading the rows, and the one-row table beside the rows keeps them up to date at every write,
// so that reading them does not step through every row of a long history. The triggers live in
// the file, so they also count what an older build or a person's sqlite3 writes. After the
// migrations: an older file gains its status column there.
constexpr const char* kTotalsIndex =
    "CREATE INDEX IF NOT EXISTS idx_entries_status_totals ON entries(status, char_count, "
    "audio_ms)";
constexpr const char* kTotals =
    "CREATE TABLE IF NOT EXISTS entry_totals (\n"
    "id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "count INTEGER NOT NULL,\n"
    "total_chars INTEGER NOT NULL,\n"
    "total_audio_ms INTEGER NOT NULL\n"
    ");\n"
    "CREATE TRIGGER IF NOT EXISTS entry_totals_insert AFTER INSERT ON entries\n"
    "WHEN NEW.status = 'ok' BEGIN\n"
    "UPDATE entry_totals SET count = count + 1, total_chars = total_chars + NEW.char_count,\n"
    "total_audio_ms = total_audio_ms + NEW.audio_ms;\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS entry_totals_delete AFTER DELETE ON entries\n"
    "WHEN OLD.status = 'ok' BEGIN\n"
    "UPDATE entry_totals SET count = count - 1, total_chars = total_chars - OLD.char_count,\n"
    "total_audio_ms = total_audio_ms - OLD.audio_ms;\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS entry_totals_update\n"
    "AFTER UPDATE OF status, char_count, audio_ms ON entries\n"
    "WHEN OLD.status = 'ok' OR NEW.status = 'ok' BEGIN\n"
    "UPDATE entry_totals SET\n"
    "count = count - (OLD.status = 'ok') + (NEW.status = 'ok'),\n"
    "total_chars = total_chars - CASE WHEN OLD.status = 'ok' THEN OLD.char_count ELSE 0 END\n"
    "+ CASE WHEN NEW.status = 'ok' THEN NEW.char_count ELSE 0 END,\n"
    "total_audio_ms = total_audio_ms - CASE WHEN OLD.status = 'ok' THEN OLD.audio_ms ELSE 0 END\n"
    "+ CASE WHEN NEW.status = 'ok' THEN NEW.audio_ms ELSE 0 END;\n"
    "END;\n"
    // Counted when the table is new, and again when its row or a trigger was gone (removed by
    // hand): the figures may then have missed writes.
    "INSERT OR REPLACE INTO entry_totals (id, count, total_chars, total_audio_ms)\n"
    "SELECT 1, COUNT(*), COALESCE(SUM(char_count), 0), COALESCE(SUM(audio_ms), 0)\n"
    "FROM entries WHERE status = 'ok';";

constexpr std::string_view kTotalsPresent =
    "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE name IN\n"
    "('entry_totals', 'entry_totals_insert', 'entry_totals_delete', 'entry_totals_update')) = 4\n"
    "AND EXISTS (SELECT 1 FROM entry_totals)";

constexpr std::string_view kInsert =
    "INSERT INTO entries\n"
    "(created_at_unix, kind, status, cleaned_text, lang, original_text, target_lang,\n"
    "source_app, audio_ms, char_count, transcribe_ms, cleanup)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// A kept take, under the id it was handed out with.
constexpr std::string_view kInsertKept =
    "INSERT INTO entries\n"
    "(created_at_unix, kind, status, cleaned_text, lang, original_text, target_lang,\n"
    "source_app, audio_ms, char_count, transcribe_ms, cleanup, audio_path, id)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// What the kept change of a row already in the file rewrites: the fields a retry and the
// recording set.
constexpr std::string_view kRewriteKept =
    "UPDATE entries\n"
    "SET cleaned_text = ?1, lang = ?2, char_count = ?3, status = ?4, audio_path = ?5\n"
    "WHERE id = ?6";
constexpr std::string_view kRowThere = "SELECT 1 FROM entries WHERE id = ?1";
constexpr std::string_view kRowStamp =
    "SELECT created_at_unix, cleaned_text FROM entries WHERE id = ?1";
constexpr std::string_view kLastId =
    "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'entries'), 0),\n"
    "COALESCE((SELECT MAX(id) FROM entries), 0))";
constexpr std::string_view kDropSequence =
    "DELETE FROM sqlite_sequence WHERE name = 'entries' AND seq < ?1";
constexpr std::string_view kSeedSequence =
    "INSERT INTO sqlite_sequence (name, seq) SELECT 'entries', ?1\n"
    "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'entries')";
constexpr std::string_view kCopyInto = "VACUUM INTO ?1";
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
// The rows after (?1, ?2) in the list's order, newest first: through the index on the time, whose
// entries end in the id.
constexpr std::string_view kOlderThan = "SELECT " TQ_ENTRY_COLUMNS
                                        " FROM entries\n"
                                        "WHERE (created_at_unix, id) < (?1, ?2)\n"
                                        "ORDER BY created_at_unix DESC, id DESC LIMIT ?3";
constexpr std::string_view kTranscribeSamples =
    "SELECT audio_ms, transcribe_ms FROM entries\n"
    "WHERE status = 'ok' AND transcribe_ms IS NOT NULL AND transcribe_ms > 0\n"
    "AND audio_ms > 0 AND char_count > 0\n"
    "AND COALESCE(cleanup, 'llm') = ?2\n"
    "ORDER BY created_at_unix DESC, id DESC LIMIT ?1";
constexpr std::string_view kStats =
    "SELECT COUNT(*), COALESCE(SUM(char_count), 0), COALESCE(SUM(audio_ms), 0)\n"
    "FROM entries WHERE status = 'ok'";
constexpr std::string_view kKeptTotals =
    "SELECT count, total_chars, total_audio_ms FROM entry_totals WHERE id = 1";
constexpr std::string_view kDeleteById = "DELETE FROM entries WHERE id = ?1";
constexpr std::string_view kDeleteBefore = "DELETE FROM entries WHERE created_at_unix < ?1";
constexpr std::string_view kAudioById =
    "SELECT audio_path FROM entries WHERE id = ?1 AND audio_path IS NOT NULL";
constexpr std::string_view kAudioBefore =
    "SELECT audio_path FROM entries WHERE created_at_unix < ?1 AND audio_path IS NOT NULL";

#undef TQ_ENTRY_COLUMNS

constexpr const char* kFileName = "history.db";
constexpr const char* kKeptFolder = "kept-takes";
// What SQLite keeps beside a database file, moved aside with it.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

void warn(std::string_view what, const std::string& error) {
  TQ_WARN(kTarget, std::string(what) + error);
}

using base::quoted;

// Runs one statement with its values bound in order as ?1, ?2, ...
template <class... V>
base::Result<void, Error> run(Database& db, std::string_view sql, const V&... values) {
  auto stmt = db.prepare(sql);
  if (!stmt) return base::err(stmt.error());
  int index = 0;
  bool bound = (stmt.value().bind(++index, values) && ...);
  if (!bound) return base::err(Error{0, "bind failed"});
  return stmt.value().run();
}

// One integer read by a statement without parameters or with one.
std::optional<std::int64_t> scalar(Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::nullopt;
  auto row = stmt.value().step();
  if (!row || !row.value()) return std::nullopt;
  return stmt.value().column_int64(0);
}

bool is_counted(const HistoryEntry& e) { return e.status == EntryStatus::Ok; }

// "<digits><suffix>" as a row id.
std::optional<std::int64_t> id_of_name(const std::string& name, std::string_view suffix) {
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

// Whether this user may write in `folder`: a folder its owner marked read-only counts as such
// even for a user the system would let through.
bool writable_folder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) == 0) return false;
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

bool read_only_file(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

// Whether the file starts as every SQLite database does.
bool has_database_header(const fs::path& file) {
  static constexpr char kHeader[] = "SQLite format 3";  // 16 bytes with its NUL
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char head[sizeof kHeader];
  return ::pread(fd.get(), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, kHeader, sizeof head) == 0;
}

// "<digits>.wav.tmp": a recording whose write never finished.
bool is_unfinished_recording(const std::string& name) {
  constexpr std::string_view suffix = ".tmp";
  return name.ends_with(suffix) &&
         id_of_name(name.substr(0, name.size() - suffix.size()), ".wav").has_value();
}

// An empty file for this user alone, which SQLite takes as an empty database: it gives its own
// journal files the same mode.
void create_private_file(const fs::path& path) {
  base::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// `to` as a copy of the database `from`; nothing when that fails.
void copy_database(const fs::path& from, const fs::path& to) {
  auto old = Database::open(from.string());
  if (!old) return;
  create_private_file(to);
  if (!run(old.value(), kCopyInto, std::string_view(to.string()))) ::unlink(to.c_str());
}

// The index and the kept totals of Home's figures, added in one transaction so that no write
// falls between the count and its triggers.
base::Result<void, Error> add_totals(Database& db) {
  if (auto index = db.exec(kTotalsIndex); !index) return index;
  // Usually all there: then nothing waits for a file another program holds.
  if (scalar(db, kTotalsPresent) == 1) return {};
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
  auto added = db.exec(kTotals);
  (void)db.exec(added ? "COMMIT" : "ROLLBACK");
  return added;
}

std::string utc_stamp(base::WallTime at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // Room for six ints at their widest, which the compiler cannot rule out (-Wformat-truncation).
  char out[80];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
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

// A take the file did not take (yet): the whole row, or for a row already in the file its
// changed fields.
struct HistoryStore::Kept {
  HistoryEntry row;
  std::optional<std::string> cleanup;
  // The row is in the file; only the fields kRewriteKept sets wait.
  bool in_file = false;
};

// A recording its folder did not take (yet), for a row in the file or a kept one.
struct HistoryStore::KeptRecording {
  std::int64_t id = 0;
  // The bytes, while they are not beside the file (kept_recording_path).
  std::optional<audio_store::Pcm> pcm;
};

namespace {

using Kept = HistoryStore::Kept;

std::string kept_json(const Kept& k) {
  using Json = nlohmann::ordered_json;
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
  Json j;
  j["id"] = k.row.id;
  j["in_file"] = k.in_file;
  j["created_at_unix"] = k.row.created_at_unix;
  j["kind"] = kind_text(k.row.kind);
  j["status"] = status_text(k.row.status);
  j["cleaned_text"] = k.row.cleaned_text;
  j["lang"] = k.row.lang;
  j["source_app"] = text_or_null(k.row.source_app);
  j["audio_ms"] = k.row.audio_ms;
  j["char_count"] = k.row.char_count;
  j["transcribe_ms"] = k.row.transcribe_ms ? Json(*k.row.transcribe_ms) : Json();
  j["original_text"] = text_or_null(k.row.original_text);
  j["target_lang"] = text_or_null(k.row.target_lang);
  j["cleanup"] = text_or_null(k.cleanup);
  j["audio_path"] = text_or_null(k.row.audio_path);
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

base::Result<Kept, std::string> parse_kept(const std::string& text) {
  if (!base::utf8::is_valid(text)) return base::err(std::string("not UTF-8"));
  auto node = sj::parse(text);
  if (!node) return base::err(node.error().describe());
  Kept k;
  std::string kind;
  std::string status;
  sj::RecordReader r(node.value(), "kept take");
  r.required("id", k.row.id, sj::read_i64)
      .field("in_file", k.in_file, sj::read_bool)
      .required("created_at_unix", k.row.created_at_unix, sj::read_i64)
      .required("kind", kind, sj::read_string)
      .required("status", status, sj::read_string)
      .required("cleaned_text", k.row.cleaned_text, sj::read_string)
      .required("lang", k.row.lang, sj::read_string)
      .field("source_app", k.row.source_app, sj::nullable(sj::read_string))
      .required("audio_ms", k.row.audio_ms, sj::read_i64)
      .required("char_count", k.row.char_count, sj::read_i64)
      .field("transcribe_ms", k.row.transcribe_ms, sj::nullable(sj::read_i64))
      .field("original_text", k.row.original_text, sj::nullable(sj::read_string))
      .field("target_lang", k.row.target_lang, sj::nullable(sj::read_string))
      .field("cleanup", k.cleanup, sj::nullable(sj::read_string))
      .field("audio_path", k.row.audio_path, sj::nullable(sj::read_string));
  if (auto done = r.finish(); !done) return base::err(done.error().describe());
  k.row.kind = kind_from_text(kind);
  k.row.status = status_from_text(status);
  return k;
}

}  // namespace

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

HistoryStore HistoryStore::open(WallClock clock, std::chrono::milliseconds busy_wait) {
  HistoryStore store(std::move(clock), busy_wait);
  store.open_store();
  return store;
}

HistoryStore::HistoryStore(WallClock clock, std::chrono::milliseconds busy_wait)
    : clock_(std::move(clock)), busy_wait_(busy_wait) {}

HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore& HistoryStore::operator=(HistoryStore&&) noexcept = default;
HistoryStore::~HistoryStore() = default;

base::WallTime HistoryStore::wall_now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

std::int64_t HistoryStore::now_unix() const {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch());
  return std::max<std::int64_t>(secs.count(), 0);
}

// ---- Opening and recovering the file -------------------------------------------------------

void HistoryStore::open_store() {
  auto data = config::data_dir();
  if (!data) return use_memory();
  if (auto made = base::create_private_dir(*data); !made) {
    warn("history: create dir failed: ", made.error());
    return use_memory();
  }
  if (!writable_folder(*data)) {
    warn("history: " + quoted(*data) + " does not allow writing: ", base::errno_text(EACCES));
    return use_memory();
  }
  file_ = *data / kFileName;
  std::error_code ec;
  bool fresh = !fs::exists(fs::symlink_status(*file_, ec));
  if (auto why = open_file()) {
    if (!move_aside(*why)) return use_memory();
    if (auto again = open_file()) {
      warn("history: open " + file_->string() + " failed: ", *again);
      return use_memory();
    }
    fresh = true;
  }
  last_id_ = scalar(db_, kLastId).value_or(0);
  load_kept();
  // A new file would hand out ids whose recordings are still in "audio" (from a file moved aside
  // or removed) or wait to go there; those must never be written over.
  if (fresh) seed_ids_after_recordings();
  remove_unfinished_recordings();
  Access access(*this);
  db_.set_busy_timeout(std::chrono::milliseconds(0));
  write_kept_now();
  write_kept_recordings();
}

void HistoryStore::use_memory() {
  TQ_WARN(kTarget, "history: on-disk store unavailable; using in-memory");
  auto opened = Database::open(":memory:");
  if (!opened) base::fatal("open in-memory sqlite", opened.error().message);
  db_ = std::move(opened).value();
  in_memory_ = true;
  file_.reset();
  opened_.reset();
  if (auto schema = db_.exec(kSchema); !schema)
    warn("history: migrate failed: ", schema.error().message);
  for (const char* migration : kMigrations) (void)db_.exec(migration);
  (void)add_totals(db_);
  private_recordings_ = audio_store::PrivateFolder::create();
}

std::optional<std::string> HistoryStore::open_file() {
  db_ = Database();
  create_private_file(*file_);
  auto opened = Database::open(file_->string());
  if (!opened) return opened.error().message;
  Database db = std::move(opened).value();
  db.set_busy_timeout(busy_wait_);
  if (db.read_only() || read_only_file(*file_)) return std::string("the file is read-only");
  // Busy is no fault of the file: another program holds it, and the writes wait or are kept.
  // Nothing is changed in a file before the schema batch has read it as one of ours.
  if (auto schema = db.exec(kSchema); !schema) {
    if (!schema.error().busy()) return schema.error().message;
    warn("history: migrate failed: ", schema.error().message);
  }
  if (auto journal = db.exec(kJournal); !journal && !journal.error().busy()) {
    return journal.error().message;
  }
  (void)db.exec(kSynced);
  for (const char* migration : kMigrations) {
    // Each fails once its column exists, which is every open after the first.
    (void)db.exec(migration);
  }
  if (auto totals = add_totals(db); !totals) {
    warn("history: totals failed: ", totals.error().message);
  }
  db_ = std::move(db);
  note_opened();
  return std::nullopt;
}

void HistoryStore::note_opened() {
  struct stat st {};
  opened_.reset();
  if (file_ && ::stat(file_->c_str(), &st) == 0) {
    opened_ = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
}

void HistoryStore::check_file() {
  if (in_memory_ || !file_ || !opened_) return;
  const fs::path& file = *file_;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return;  // nothing to learn about the file
    // Closed first: its journal goes with the file that is gone, never into the new one.
    db_ = Database();
    (void)base::create_private_dir(file.parent_path());
    if (auto why = open_file()) {
      warn("history: " + quoted(file) +
               " was removed while in use, and a new one cannot be "
               "started: ",
           *why);
      return use_memory();
    }
    TQ_WARN(kTarget, "history: " + quoted(file) + " was removed while in use; started a new one");
    return seed_ids_after_recordings();
  }
  const bool same = static_cast<std::uint64_t>(st.st_dev) == opened_->device &&
                    static_cast<std::uint64_t>(st.st_ino) == opened_->inode;
  const bool header = has_database_header(file);
  if (same && header) return;
  if (same) {
    // Overwritten in place: it stays aside as it was found, with this run's journal beside it,
    // and the journal is not copied into it on closing.
    db_.keep_journal_on_close();
    if (!move_aside("overwritten while in use: not a database")) {
      if (auto why = open_file()) use_memory();
      return;
    }
  } else {
    // Another file stands at the path: the one to write to from now on, when it is a database
    // (or empty, which SQLite takes as a new one). Anything else is not opened at all: SQLite
    // would take a short one for an empty database and write over it.
    db_ = Database();
    std::optional<std::string> why;
    if (header || st.st_size == 0) {
      why = open_file();
      if (!why) {
        TQ_WARN(kTarget,
                "history: " + quoted(file) + " was replaced while in use; writing to the new file");
        return seed_ids_after_recordings();
      }
    }
    if (!move_aside("replaced while in use: " + why.value_or("not a database"))) {
      return use_memory();
    }
  }
  if (auto why = open_file()) {
    warn("history: open " + file.string() + " failed: ", *why);
    return use_memory();
  }
  seed_ids_after_recordings();
}

bool HistoryStore::move_aside(const std::string& why) {
  db_ = Database();  // closed before its file moves
  const fs::path& file = *file_;
  if (!writable_folder(file.parent_path())) {
    warn("history: " + quoted(file) + " cannot be used (" + why + ") nor moved aside: ",
         base::errno_text(EACCES));
    return false;
  }
  const std::string stem =
      (file.parent_path() / "history-damaged-").string() + utc_stamp(wall_now());
  fs::path aside = stem + ".db";
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
    aside = stem + "-" + std::to_string(n) + ".db";
  }
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    const int e = errno;
    if (e == ENOENT) {
      TQ_WARN(kTarget, "history: " + quoted(file) + " is gone (" + why + "); starting a new one");
      return true;
    }
    warn("history: " + quoted(file) + " cannot be used (" + why + ") nor moved aside: ",
         base::errno_text(e));
    return false;
  }
  for (const char* companion : kCompanions) {
    const std::string from = file.string() + companion;
    const std::string to = aside.string() + companion;
    // A journal left behind would be played into the new file.
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) ::unlink(from.c_str());
  }
  TQ_WARN(kTarget, "history: " + quoted(file) + " cannot be used (" + why +
                       "); moved it aside to " + quoted(aside) + " and started a new one");
  // A file that was only read-only still holds the past takes: the new one starts as its copy.
  if (read_only_file(aside)) copy_database(aside, file);
  return true;
}

void HistoryStore::recover(const Error& error) {
  if (in_memory_ || !file_ || !error.unusable()) return;
  if (!move_aside(error.message)) {
    // Nowhere to start again: stay on the file; what it refuses is kept.
    if (auto why = open_file()) use_memory();
    return;
  }
  if (auto why = open_file()) {
    warn("history: open " + file_->string() + " failed: ", *why);
    return use_memory();
  }
  seed_ids_after_recordings();
}

void HistoryStore::seed_ids_after_recordings() {
  std::int64_t highest = last_id_;
  std::error_code ec;
  if (auto dir = audio_store::folder()) {
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (auto id = id_of_name(it->path().filename().string(), ".wav")) {
        highest = std::max(highest, *id);
      }
    }
  }
  for (const Kept& k : kept_) highest = std::max(highest, k.row.id);
  for (const KeptRecording& r : kept_recordings_) highest = std::max(highest, r.id);
  highest = std::max(highest, scalar(db_, kLastId).value_or(0));
  if (highest > 0 && run(db_, kDropSequence, highest) && run(db_, kSeedSequence, highest)) {
    last_id_ = highest;
  }
}

// ---- Kept takes ----------------------------------------------------------------------------

bool HistoryStore::has_kept() const { return !kept_.empty() || !kept_recordings_.empty(); }

void HistoryStore::load_kept() {
  if (!file_) return;
  const fs::path dir = file_->parent_path() / kKeptFolder;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (auto id = id_of_name(path.filename().string(), ".wav")) {
      kept_recordings_.push_back(KeptRecording{*id, std::nullopt});
      continue;
    }
    if (!id_of_name(path.filename().string(), ".json")) continue;
    auto text = base::read_small_file(path);
    if (!text) continue;
    auto k = parse_kept(*text);
    if (!k) {
      warn("history: kept take " + quoted(path) + " cannot be read; left in place: ", k.error());
      continue;
    }
    if (kept(k.value().row.id)) continue;
    kept_.push_back(std::move(k).value());
  }
  std::sort(kept_.begin(), kept_.end(),
            [](const Kept& a, const Kept& b) { return a.row.id < b.row.id; });
  for (const Kept& k : kept_) last_id_ = std::max(last_id_, k.row.id);
  std::sort(kept_recordings_.begin(), kept_recordings_.end(),
            [](const KeptRecording& a, const KeptRecording& b) { return a.id < b.id; });
}

std::int64_t HistoryStore::next_kept_id() const {
  std::int64_t id = last_id_;
  for (const Kept& k : kept_) id = std::max(id, k.row.id);
  for (const KeptRecording& r : kept_recordings_) id = std::max(id, r.id);
  // Never the name of a recording already there.
  for (;;) {
    ++id;
    auto path = audio_store::path_for(id);
    std::error_code ec;
    if (!path || !fs::exists(fs::symlink_status(*path, ec))) return id;
  }
}

HistoryStore::Kept* HistoryStore::kept(std::int64_t id) {
  for (Kept& k : kept_) {
    if (k.row.id == id) return &k;
  }
  return nullptr;
}

bool HistoryStore::save_kept(const Kept& take) {
  if (!file_) return false;
  const fs::path dir = file_->parent_path() / kKeptFolder;
  if (!base::create_private_dir(dir)) return false;
  const fs::path path = dir / (std::to_string(take.row.id) + ".json");
  return base::write_file_atomic(path, kept_json(take)).ok();
}

void HistoryStore::keep(Kept take, std::string_view what, const std::string& error) {
  const std::int64_t id = take.row.id;
  if (Kept* earlier = kept(id)) {
    *earlier = std::move(take);
  } else {
    kept_.push_back(std::move(take));
  }
  const bool saved = save_kept(*kept(id));
  warn(what, error + "; row " + std::to_string(id) + " is kept " +
                 (saved ? "beside the file" : "until quit") +
                 " and written once the file takes it");
}

void HistoryStore::forget_kept(std::int64_t id) {
  std::erase_if(kept_, [id](const Kept& k) { return k.row.id == id; });
  if (!file_) return;
  const fs::path path = file_->parent_path() / kKeptFolder / (std::to_string(id) + ".json");
  ::unlink(path.c_str());
}

bool HistoryStore::write_kept() {
  if (!has_kept()) return true;
  Access access(*this);
  check_file();
  write_kept_now();
  // Also while rows wait: a recording's row may be kept itself, and is one all the same.
  write_kept_recordings();
  return !has_kept();
}

bool HistoryStore::write_kept_now() {
  std::size_t written = 0;
  auto write_one = [this](Kept& k) -> base::Result<void, Error> {
    const HistoryEntry& e = k.row;
    if (k.in_file) {
      return run(db_, kRewriteKept, std::string_view(e.cleaned_text), std::string_view(e.lang),
                 e.char_count, status_text(e.status), e.audio_path, e.id);
    }
    auto done = run(db_, kInsertKept, e.created_at_unix, kind_text(e.kind), status_text(e.status),
                    std::string_view(e.cleaned_text), std::string_view(e.lang), e.original_text,
                    e.target_lang, e.source_app, e.audio_ms, e.char_count, e.transcribe_ms,
                    k.cleanup, e.audio_path, e.id);
    if (done || !done.error().constraint()) return done;
    // The id is taken: by this take, when an earlier run wrote it and stopped before it could
    // forget the kept file, or else by a row written meanwhile by someone else.
    auto stmt = db_.prepare(kRowStamp);
    if (stmt && stmt.value().bind(1, e.id) && stmt.value().step().value_or(false) &&
        stmt.value().column_int64(0) == e.created_at_unix &&
        stmt.value().column_text(1) == e.cleaned_text) {
      return {};
    }
    auto fresh =
        run(db_, kInsert, e.created_at_unix, kind_text(e.kind), status_text(e.status),
            std::string_view(e.cleaned_text), std::string_view(e.lang), e.original_text,
            e.target_lang, e.source_app, e.audio_ms, e.char_count, e.transcribe_ms, k.cleanup);
    if (!fresh) return fresh;
    const std::int64_t id = db_.last_insert_rowid();
    last_id_ = std::max(last_id_, id);
    for (KeptRecording& r : kept_recordings_) {
      if (r.id != e.id) continue;
      if (file_) (void)::rename(kept_recording_path(e.id).c_str(), kept_recording_path(id).c_str());
      r.id = id;
    }
    std::optional<std::string> path = e.audio_path;
    if (auto moved = audio_store::path_for(id); path && moved) {
      if (::rename(path->c_str(), moved->c_str()) == 0)
        path = base::utf8::to_valid(moved->string());
    }
    return run(db_, kSetAudioPath, path, id);
  };
  while (!kept_.empty()) {
    auto done = write_one(kept_.front());
    if (!done && done.error().unusable()) {
      recover(done.error());
      done = write_one(kept_.front());
    }
    if (!done) break;
    last_id_ = std::max(last_id_, kept_.front().row.id);
    forget_kept(kept_.front().row.id);
    ++written;
  }
  if (written > 0) {
    TQ_INFO(kTarget, "history: kept takes written",
            {{"count", written}, {"left", kept_.size()}, {"file", file_ ? file_->string() : ""}});
    // A take written under a new id is a row of another id now.
    changed({HistoryChange::Kind::Many});
  }
  return kept_.empty();
}

std::optional<HistoryEntry> HistoryStore::get_from_file(std::int64_t id) {
  auto stmt = db_.prepare(kGet);
  if (!stmt || !stmt.value().bind(1, id)) return std::nullopt;
  auto row = stmt.value().step();
  if (!row) {
    recover(row.error());
    return std::nullopt;
  }
  if (!row.value()) return std::nullopt;
  return HistoryEntry::from_row(stmt.value());
}

// ---- Operations ----------------------------------------------------------------------------

std::optional<std::int64_t> HistoryStore::insert(const NewEntry& e) {
  Access access(*this);
  check_file();
  const std::int64_t now = now_unix();
  auto write = [&] {
    return run(db_, kInsert, now, kind_text(e.kind), status_text(e.status),
               std::string_view(e.cleaned_text), std::string_view(e.lang), e.original_text,
               e.target_lang, e.source_app, e.audio_ms, e.char_count, e.transcribe_ms, e.cleanup);
  };
  std::string failure = "earlier takes still wait for the file";
  // Kept takes go first, so the rows keep their order; while they wait, so does this one.
  if (write_kept_now()) {
    db_.set_busy_timeout(busy_wait_);
    auto done = write();
    if (!done && done.error().unusable()) {
      recover(done.error());
      done = write();
    }
    if (done) {
      last_id_ = db_.last_insert_rowid();
      changed({HistoryChange::Kind::Written, last_id_});
      return last_id_;
    }
    failure = done.error().message;
  }
  Kept take;
  take.row = HistoryEntry{next_kept_id(), now,          e.kind,          e.cleaned_text,
                          e.lang,         e.source_app, e.audio_ms,      e.char_count,
                          e.status,       std::nullopt, e.transcribe_ms, e.original_text,
                          e.target_lang};
  take.cleanup = e.cleanup;
  const std::int64_t id = take.row.id;
  keep(std::move(take), "history: insert failed: ", failure);
  changed({HistoryChange::Kind::Written, id});
  return id;
}

void HistoryStore::keep_change(std::int64_t id, std::string_view what, const Error& error,
                               const std::function<void(HistoryEntry&)>& change) {
  std::optional<HistoryEntry> row = get_from_file(id);
  if (!row) {
    warn(what, error.message);
    return;
  }
  Kept k;
  k.row = std::move(*row);
  k.in_file = true;
  change(k.row);
  keep(std::move(k), what, error.message);
}

void HistoryStore::update_result(std::int64_t id, std::string_view cleaned_text,
                                 std::string_view lang, std::int64_t char_count,
                                 EntryStatus status) {
  Access access(*this);
  check_file();
  auto change = [&](HistoryEntry& row) {
    row.cleaned_text = std::string(cleaned_text);
    row.lang = std::string(lang);
    row.char_count = char_count;
    row.status = status;
  };
  changed({HistoryChange::Kind::Written, id});
  if (Kept* k = kept(id)) {
    change(k->row);
    save_kept(*k);
    return;
  }
  auto write = [&] {
    return run(db_, kUpdateResult, cleaned_text, lang, char_count, status_text(status), id);
  };
  auto done = write();
  if (!done && done.error().unusable()) {
    recover(done.error());
    done = write();
  }
  if (!done) keep_change(id, "history: update_result failed: ", done.error(), change);
}

void HistoryStore::set_audio_path(std::int64_t id, const std::filesystem::path& path) {
  Access access(*this);
  check_file();
  set_audio_path_now(id, path);
}

void HistoryStore::set_audio_path_now(std::int64_t id, const std::filesystem::path& path) {
  std::string text = base::utf8::to_valid(path.string());
  auto change = [&](HistoryEntry& row) { row.audio_path = text; };
  changed({HistoryChange::Kind::Written, id});
  if (Kept* k = kept(id)) {
    change(k->row);
    save_kept(*k);
    return;
  }
  auto write = [&] { return run(db_, kSetAudioPath, std::string_view(text), id); };
  auto done = write();
  if (!done && done.error().unusable()) {
    recover(done.error());
    done = write();
  }
  if (!done) keep_change(id, "history: set_audio_path failed: ", done.error(), change);
}

void HistoryStore::add_recording(std::int64_t id, std::span<const std::uint8_t> pcm) {
  Access access(*this);
  check_file();
  // Without a data directory there is nowhere to keep it either.
  if (!audio_store::path_for(id)) return;
  auto written = audio_store::try_write_wav(id, pcm);
  if (written) {
    set_audio_path_now(id, written.value());
    // The folder takes writes again: what waited for it goes now.
    write_kept_recordings();
    return;
  }
  forget_kept_recording(id);
  bool saved = false;
  if (file_) {
    saved = base::create_private_dir(file_->parent_path() / kKeptFolder) &&
            audio_store::write_wav_at(kept_recording_path(id), pcm);
  }
  KeptRecording k{id, std::nullopt};
  if (!saved) k.pcm = audio_store::Pcm(pcm.begin(), pcm.end());
  kept_recordings_.push_back(std::move(k));
  warn(written.error(),
       "; the recording of row " + std::to_string(id) + " is kept " +
           (saved ? "in " + quoted(kept_recording_path(id)) : std::string("until quit")) +
           " and written once its folder takes it");
}

fs::path HistoryStore::kept_recording_path(std::int64_t id) const {
  return file_->parent_path() / kKeptFolder / (std::to_string(id) + ".wav");
}

std::optional<bool> HistoryStore::row_exists(std::int64_t id) {
  if (kept(id)) return true;
  auto stmt = db_.prepare(kRowThere);
  if (!stmt || !stmt.value().bind(1, id)) return std::nullopt;
  auto row = stmt.value().step();
  if (!row) return std::nullopt;
  return row.value();
}

bool HistoryStore::write_kept_recordings() {
  std::size_t written = 0;
  for (std::size_t i = 0; i < kept_recordings_.size();) {
    const std::int64_t id = kept_recordings_[i].id;
    const std::optional<bool> there = row_exists(id);
    if (!there) {
      ++i;  // the file cannot say now; the next turn asks again
      continue;
    }
    // A row deleted or pruned meanwhile takes its recording with it.
    if (!*there) {
      forget_kept_recording(id);
      continue;
    }
    std::optional<audio_store::Pcm> pcm = kept_recordings_[i].pcm;
    if (!pcm && file_) pcm = audio_store::read_pcm(kept_recording_path(id));
    if (!pcm) {
      // Unreadable (logged by the read): left where it is, for a person to look at.
      kept_recordings_.erase(kept_recordings_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    auto path = audio_store::try_write_wav(id, *pcm);
    // The folder still refuses: said when the recording was kept.
    if (!path) break;
    set_audio_path_now(id, path.value());
    forget_kept_recording(id);
    ++written;
  }
  if (written > 0) {
    TQ_INFO(kTarget, "history: kept recordings written",
            {{"count", written}, {"left", kept_recordings_.size()}});
  }
  return kept_recordings_.empty();
}

void HistoryStore::forget_kept_recording(std::int64_t id) {
  const auto gone =
      std::erase_if(kept_recordings_, [id](const KeptRecording& r) { return r.id == id; });
  if (gone > 0 && file_) ::unlink(kept_recording_path(id).c_str());
}

void HistoryStore::remove_unfinished_recordings() {
  std::vector<fs::path> folders;
  if (auto audio = audio_store::folder()) folders.push_back(*audio);
  if (file_) folders.push_back(file_->parent_path() / kKeptFolder);
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (is_unfinished_recording(it->path().filename().string())) {
        ::unlink(it->path().c_str());
      }
    }
  }
}

std::optional<HistoryEntry> HistoryStore::get(std::int64_t id) {
  Access access(*this);
  if (Kept* k = kept(id)) return k->row;
  return get_from_file(id);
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
    warn("history: prepare transcribe samples failed: ", stmt.error().message);
    return {};
  }
  auto& s = stmt.value();
  if (!s.bind(1, limit) || !s.bind(2, cleanup)) {
    warn("history: transcribe samples query failed: ", "bind failed");
    return {};
  }
  struct Dated {
    std::int64_t at;
    std::int64_t id;
    TranscribeSample sample;
  };
  std::vector<Dated> found;
  for (;;) {
    auto row = s.step();
    if (!row) {
      warn("history: transcribe samples query failed: ", row.error().message);
      recover(row.error());
      return {};
    }
    if (!row.value()) break;
    auto audio_ms = s.column_int64(0);
    auto transcribe_ms = s.column_int64(1);
    // The file's own order is kept; only kept takes, all newer, are put before.
    if (audio_ms && transcribe_ms) {
      found.push_back({std::numeric_limits<std::int64_t>::min(), 0, {*audio_ms, *transcribe_ms}});
    }
  }
  for (const Kept& k : kept_) {
    const HistoryEntry& e = k.row;
    if (k.in_file || e.status != EntryStatus::Ok || !e.transcribe_ms || *e.transcribe_ms <= 0 ||
        e.audio_ms <= 0 || e.char_count <= 0 || k.cleanup.value_or("llm") != cleanup) {
      continue;
    }
    found.push_back({e.created_at_unix, e.id, {e.audio_ms, *e.transcribe_ms}});
  }
  std::stable_sort(found.begin(), found.end(), [](const Dated& a, const Dated& b) {
    return std::tie(a.at, a.id) > std::tie(b.at, b.id);
  });
  std::vector<TranscribeSample> samples;
  for (const Dated& d : found) {
    if (static_cast<std::int64_t>(samples.size()) >= limit) break;
    samples.push_back(d.sample);
  }
  return samples;
}

std::vector<HistoryEntry> HistoryStore::query_entries(EntryQuery query, std::int64_t param) {
  Access access(*this);
  auto stmt = db_.prepare(query == EntryQuery::RecentSince ? kRecentSince : kNewest);
  if (!stmt) {
    warn("history: prepare failed: ", stmt.error().message);
    return {};
  }
  auto& s = stmt.value();
  if (!s.bind(1, param)) {
    warn("history: query failed: ", "bind failed");
    return {};
  }
  if (query == EntryQuery::RecentSince) {
    return read_entries(s, 0, false, -1, [param](const HistoryEntry& e) {
      return e.created_at_unix >= param && e.status == EntryStatus::Ok && !e.cleaned_text.empty();
    });
  }
  return read_entries(s, param, true, param, [](const HistoryEntry&) { return true; });
}

std::vector<HistoryEntry> HistoryStore::older_than(std::int64_t created_at_unix, std::int64_t id,
                                                   std::int64_t limit) {
  Access access(*this);
  auto stmt = db_.prepare(kOlderThan);
  if (!stmt) {
    warn("history: prepare failed: ", stmt.error().message);
    return {};
  }
  auto& s = stmt.value();
  if (!s.bind(1, created_at_unix) || !s.bind(2, id) || !s.bind(3, limit)) {
    warn("history: query failed: ", "bind failed");
    return {};
  }
  return read_entries(s, limit, true, limit, [created_at_unix, id](const HistoryEntry& e) {
    return std::tie(e.created_at_unix, e.id) < std::tie(created_at_unix, id);
  });
}

std::vector<HistoryEntry> HistoryStore::read_entries(
    base::sqlite::Statement& s, std::int64_t reserve, bool newest_first, std::int64_t limit,
    const std::function<bool(const HistoryEntry&)>& admits) {
  std::vector<HistoryEntry> entries;
  // The list's rows are large: they are not moved as the list grows.
  entries.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(reserve, 0, 1000)));
  for (;;) {
    auto row = s.step();
    if (!row) {
      warn("history: query failed: ", row.error().message);
      recover(row.error());
      return {};
    }
    if (!row.value()) break;
    if (auto e = HistoryEntry::from_row(s)) entries.push_back(std::move(*e));
  }
  if (kept_.empty()) return entries;

  // The kept takes as the file will hold them.
  for (const Kept& k : kept_) {
    std::erase_if(entries, [&](const HistoryEntry& e) { return e.id == k.row.id; });
    if (admits(k.row)) entries.push_back(k.row);
  }
  auto key = [](const HistoryEntry& e) { return std::tie(e.created_at_unix, e.id); };
  if (newest_first) {
    std::sort(entries.begin(), entries.end(),
              [&](const HistoryEntry& a, const HistoryEntry& b) { return key(a) > key(b); });
  } else {
    std::sort(entries.begin(), entries.end(),
              [&](const HistoryEntry& a, const HistoryEntry& b) { return key(a) < key(b); });
  }
  if (limit >= 0 && entries.size() > static_cast<std::size_t>(limit)) {
    entries.resize(static_cast<std::size_t>(limit));
  }
  return entries;
}

HistoryStats HistoryStore::stats() {
  Access access(*this);
  // The kept figures; counted from the rows (through their index) when a file has none yet.
  auto stmt = db_.prepare(kKeptTotals);
  auto row = stmt ? stmt.value().step() : base::Result<bool, Error>(base::err(stmt.error()));
  if (!row || !row.value()) {
    stmt = db_.prepare(kStats);
    if (!stmt) return {};
    row = stmt.value().step();
  }
  if (!row) recover(row.error());
  if (!row || !row.value()) return {};
  auto& s = stmt.value();
  auto count = s.column_int64(0);
  auto chars = s.column_int64(1);
  auto audio = s.column_int64(2);
  if (!count || !chars || !audio) return {};
  HistoryStats totals{*count, *chars, *audio};
  auto add = [&](const HistoryEntry& e, int sign) {
    if (!is_counted(e)) return;
    totals.count += sign;
    totals.total_chars += sign * e.char_count;
    totals.total_audio_ms += sign * e.audio_ms;
  };
  for (const Kept& k : kept_) {
    if (k.in_file) {
      if (auto before = get_from_file(k.row.id)) add(*before, -1);
    }
    add(k.row, 1);
  }
  return totals;
}

bool HistoryStore::delete_entry(std::int64_t id) {
  {
    Access access(*this);
    check_file();
    if (Kept* k = kept(id)) {
      const bool in_file = k->in_file;
      if (k->row.audio_path) audio_store::delete_file(*k->row.audio_path);
      forget_kept(id);
      if (!in_file) {
        forget_kept_recording(id);
        changed({HistoryChange::Kind::Deleted, id});
        return true;
      }
    }
  }
  delete_audio_where(AudioCondition::ById, id);
  Access access(*this);
  // A person waits for the row to go, and the disk's sync is most of a deletion's time (far more
  // on a busy machine). Without it the file stays whole all the same, and the deletion reaches
  // the disk with the next synced write or within the system's writeback; only a power cut in
  // between can bring the row back (its recording is gone already). Nothing written is lost.
  (void)db_.exec(kUnsynced);
  auto done = run(db_, kDeleteById, id);
  (void)db_.exec(kSynced);
  if (!done) {
    warn("history: delete failed: ", done.error().message);
    return false;
  }
  forget_kept_recording(id);
  changed({HistoryChange::Kind::Deleted, id});
  return true;
}

void HistoryStore::prune(std::optional<std::uint32_t> retention_days) {
  if (!retention_days) return;
  std::int64_t cutoff = now_unix() - static_cast<std::int64_t>(*retention_days) * 86'400;
  {
    Access access(*this);
    check_file();
    std::vector<std::int64_t> old;
    for (const Kept& k : kept_) {
      if (k.row.created_at_unix >= cutoff) continue;
      if (k.row.audio_path) audio_store::delete_file(*k.row.audio_path);
      old.push_back(k.row.id);
    }
    for (std::int64_t id : old) forget_kept(id);
    if (!old.empty()) changed({HistoryChange::Kind::Many});
    // While another program holds the file the rows wait for the next prune, which the next
    // take or start brings.
    if (!write_kept_now()) return;
  }
  delete_audio_where(AudioCondition::CreatedBefore, cutoff);
  Access access(*this);
  auto done = run(db_, kDeleteBefore, cutoff);
  if (!done) warn("history: prune failed: ", done.error().message);
  // Every take prunes: only one that deleted something changed the rows.
  if (done && scalar(db_, "SELECT changes()").value_or(1) > 0) {
    changed({HistoryChange::Kind::Many});
  }
}

std::shared_ptr<void> HistoryStore::observe(HistoryListener listener) {
  auto held = std::make_shared<HistoryListener>(std::move(listener));
  listeners_.emplace_back(held);
  return held;
}

void HistoryStore::changed(const HistoryChange& change) {
  std::erase_if(listeners_, [](const std::weak_ptr<HistoryListener>& l) { return l.expired(); });
  // A copy: a listener may stop listening as it is told.
  const std::vector<std::weak_ptr<HistoryListener>> listeners = listeners_;
  for (const std::weak_ptr<HistoryListener>& weak : listeners) {
    if (auto listener = weak.lock()) (*listener)(change);
  }
}

void HistoryStore::delete_audio_where(AudioCondition condition, std::int64_t param) {
  Access access(*this);
  auto stmt = db_.prepare(condition == AudioCondition::ById ? kAudioById : kAudioBefore);
  if (!stmt) {
    warn("history: prepare audio cleanup failed: ", stmt.error().message);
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
      warn("history: audio cleanup query failed: ", row.error().message);
      break;
    }
    if (!row.value()) break;
    if (auto path = s.column_text(0)) paths.push_back(std::move(*path));
  }
  for (const auto& path : paths) audio_store::delete_file(path);
}

void retry_kept_takes(base::Executor& main, base::WeakShared<HistoryStore> store) {
  main.post_after(KEPT_RETRY, [&main, store] {
    auto shared = store.lock();
    if (!shared) return;
    // A turn that finds the store in use leaves it to the next one.
    if (auto history = shared->try_borrow_mut()) {
      if ((*history)->has_kept()) (*history)->write_kept();
    }
    retry_kept_takes(main, store);
  });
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

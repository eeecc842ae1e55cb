#pragma once
// The history file's schema: its table, migrations, journal settings and the kept totals of
// Home's figures, every statement the store runs (each a constant; values are always bound), and
// the helpers the parts of HistoryStore run them with.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/sqlite.h"

namespace tq::history::schema {

using base::sqlite::Database;
using base::sqlite::Error;

// Every statement is a constant; values are always bound.
#define TQ_ENTRY_COLUMNS                                                                      \
  "id, created_at_unix, kind, cleaned_text, lang, source_app, audio_ms, char_count, status, " \
  "audio_path, transcribe_ms, original_text, target_lang"

inline constexpr const char* kSchema =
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

inline constexpr const char* kMigrations[] = {
    "ALTER TABLE entries ADD COLUMN status TEXT NOT NULL DEFAULT 'ok'",
    "ALTER TABLE entries ADD COLUMN audio_path TEXT",
    "ALTER TABLE entries ADD COLUMN transcribe_ms INTEGER",
    "ALTER TABLE entries ADD COLUMN original_text TEXT",
    "ALTER TABLE entries ADD COLUMN target_lang TEXT",
    "ALTER TABLE entries ADD COLUMN cleanup TEXT",
};

// Readers (a person's sqlite3, a backup tool) then never hold up a write. The mode stays with the
// file; older builds read it as well.
inline constexpr const char* kJournal = "PRAGMA journal_mode=WAL";
// Every write waits until the journal is on the disk, so that no take is lost to a power cut; a
// deletion alone does not wait (see delete_entry).
inline constexpr const char* kSynced = "PRAGMA synchronous=FULL";
inline constexpr const char* kUnsynced = "PRAGMA synchronous=NORMAL";
// Home's figures (count, characters and audio of the ok rows): the index answers them without
// reading the rows, and the one-row table beside the rows keeps them up to date at every write,
// so that reading them does not step through every row of a long history. The triggers live in
// the file, so they also count what an older build or a person's sqlite3 writes. After the
// migrations: an older file gains its status column there.
inline constexpr const char* kTotalsIndex =
    "CREATE INDEX IF NOT EXISTS idx_entries_status_totals ON entries(status, char_count, "
    "audio_ms)";
inline constexpr const char* kTotals =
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

inline constexpr std::string_view kTotalsPresent =
    "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE name IN\n"
    "('entry_totals', 'entry_totals_insert', 'entry_totals_delete', 'entry_totals_update')) = 4\n"
    "AND EXISTS (SELECT 1 FROM entry_totals)";

inline constexpr std::string_view kInsert =
    "INSERT INTO entries\n"
    "(created_at_unix, kind, status, cleaned_text, lang, original_text, target_lang,\n"
    "source_app, audio_ms, char_count, transcribe_ms, cleanup)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// A kept take, under the id it was handed out with.
inline constexpr std::string_view kInsertKept =
    "INSERT INTO entries\n"
    "(created_at_unix, kind, status, cleaned_text, lang, original_text, target_lang,\n"
    "source_app, audio_ms, char_count, transcribe_ms, cleanup, audio_path, id)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// What the kept change of a row already in the file rewrites: the fields a retry and the
// recording set.
inline constexpr std::string_view kRewriteKept =
    "UPDATE entries\n"
    "SET cleaned_text = ?1, lang = ?2, char_count = ?3, status = ?4, audio_path = ?5\n"
    "WHERE id = ?6";
inline constexpr std::string_view kRowThere = "SELECT 1 FROM entries WHERE id = ?1";
inline constexpr std::string_view kRowStamp =
    "SELECT created_at_unix, cleaned_text FROM entries WHERE id = ?1";
inline constexpr std::string_view kLastId =
    "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'entries'), 0),\n"
    "COALESCE((SELECT MAX(id) FROM entries), 0))";
inline constexpr std::string_view kDropSequence =
    "DELETE FROM sqlite_sequence WHERE name = 'entries' AND seq < ?1";
inline constexpr std::string_view kSeedSequence =
    "INSERT INTO sqlite_sequence (name, seq) SELECT 'entries', ?1\n"
    "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'entries')";
inline constexpr std::string_view kCopyInto = "VACUUM INTO ?1";
inline constexpr std::string_view kUpdateResult =
    "UPDATE entries\n"
    "SET cleaned_text = ?1, lang = ?2, char_count = ?3, status = ?4\n"
    "WHERE id = ?5";
inline constexpr std::string_view kSetAudioPath =
    "UPDATE entries SET audio_path = ?1 WHERE id = ?2";
inline constexpr std::string_view kGet = "SELECT " TQ_ENTRY_COLUMNS " FROM entries WHERE id = ?1";
inline constexpr std::string_view kRecentSince =
    "SELECT " TQ_ENTRY_COLUMNS
    " FROM entries\n"
    "WHERE created_at_unix >= ?1 AND status = 'ok' AND cleaned_text <> ''\n"
    "ORDER BY created_at_unix ASC, id ASC";
inline constexpr std::string_view kNewest =
    "SELECT " TQ_ENTRY_COLUMNS " FROM entries ORDER BY created_at_unix DESC, id DESC LIMIT ?1";
// The rows after (?1, ?2) in the list's order, newest first: through the index on the time, whose
// entries end in the id.
inline constexpr std::string_view kOlderThan = "SELECT " TQ_ENTRY_COLUMNS
                                               " FROM entries\n"
                                               "WHERE (created_at_unix, id) < (?1, ?2)\n"
                                               "ORDER BY created_at_unix DESC, id DESC LIMIT ?3";
inline constexpr std::string_view kTranscribeSamples =
    "SELECT audio_ms, transcribe_ms FROM entries\n"
    "WHERE status = 'ok' AND transcribe_ms IS NOT NULL AND transcribe_ms > 0\n"
    "AND audio_ms > 0 AND char_count > 0\n"
    "AND COALESCE(cleanup, 'llm') = ?2\n"
    "ORDER BY created_at_unix DESC, id DESC LIMIT ?1";
inline constexpr std::string_view kStats =
    "SELECT COUNT(*), COALESCE(SUM(char_count), 0), COALESCE(SUM(audio_ms), 0)\n"
    "FROM entries WHERE status = 'ok'";
inline constexpr std::string_view kKeptTotals =
    "SELECT count, total_chars, total_audio_ms FROM entry_totals WHERE id = 1";
inline constexpr std::string_view kDeleteById = "DELETE FROM entries WHERE id = ?1";
inline constexpr std::string_view kDeleteBefore = "DELETE FROM entries WHERE created_at_unix < ?1";
inline constexpr std::string_view kAudioById =
    "SELECT audio_path FROM entries WHERE id = ?1 AND audio_path IS NOT NULL";
// The rows whose recording's path does not begin with ?1 (a folder's path and "/").
inline constexpr std::string_view kAudioElsewhere =
    "SELECT id, audio_path FROM entries\n"
    "WHERE audio_path IS NOT NULL AND instr(audio_path, ?1) <> 1";
inline constexpr std::string_view kAudioBefore =
    "SELECT audio_path FROM entries WHERE created_at_unix < ?1 AND audio_path IS NOT NULL";

#undef TQ_ENTRY_COLUMNS

inline constexpr const char* kFileName = "history.db";
inline constexpr const char* kKeptFolder = "kept-takes";
// What SQLite keeps beside a database file, moved aside with it.
inline constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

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
std::optional<std::int64_t> scalar(Database& db, std::string_view sql);

// The index and the kept totals of Home's figures, added in one transaction so that no write
// falls between the count and its triggers.
base::Result<void, Error> add_totals(Database& db);

}  // namespace tq::history::schema

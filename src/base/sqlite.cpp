/*
 * Wraps a SQLite connection and its prepared statements in movable owners that turn result codes
 * into Result values. Database::open yields the connection, exec runs SQL text at once, and
 * prepare yields a Statement to bind, step, read by column and reset for another round. A
 * Statement also keeps the connection's handle, from which it reads error details. The connection
 * is opened without SQLite's own mutexes, so it and its statements must not be used by two threads
 * at once.
 */
#include "base/sqlite.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>
#include <vector>

namespace tq::base::sqlite {

namespace {
// With a handle this reads the connection's latest error, so it must run before any other call on
// that connection.
Error error_of(sqlite3* db, int code) {
  if (db) return Error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
  return Error{code, sqlite3_errstr(code)};
}
}  // namespace

bool Error::busy() const {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff gives 5, SQLITE_BUSY.
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool Error::constraint() const { return (code & 0xff) == SQLITE_CONSTRAINT; }

bool Error::unusable() const {
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_READONLY;
}

Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(o.db_, nullptr);
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// Parameters count from 1, columns from 0. A statement that has been stepped must be reset before
// it is bound again, or SQLite refuses the bind.
bool Statement::bind(int index, std::int64_t value) {
  return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT: SQLite copies the text, so the caller's buffer may go away.
  return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8) == SQLITE_OK;
}

bool Statement::bind_null(int index) { return sqlite3_bind_null(stmt_, index) == SQLITE_OK; }

bool Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

bool Statement::bind(int index, const std::optional<std::string>& text) {
  // The explicit view picks the text overload; a bare std::string would convert equally well to
  // the optional one, and the call would be ambiguous.
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Result<bool, Error> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(error_of(db_, rc));
}

// Rows the statement returns are discarded; stepping goes on until it is done or fails.
Result<void, Error> Statement::run() {
  for (;;) {
    auto stepped = step();
    if (!stepped) return err(stepped.error());
    if (!stepped.value()) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // A reset alone keeps the old bindings; once cleared, a parameter left unbound reads as NULL.
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

std::optional<std::int64_t> Statement::column_int64(int index) const {
  // SQLite would convert other types silently, reading NULL as 0 and the text '12' as 12, so a
  // mismatch gives nothing instead.
  if (index < 0 || index >= column_count() || column_type(index) != ColumnType::Integer) {
    return std::nullopt;
  }
  return sqlite3_column_int64(stmt_, index);
}

std::optional<std::string> Statement::column_text(int index) const {
  if (index < 0 || index >= column_count() || column_type(index) != ColumnType::Text) {
    return std::nullopt;
  }
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  // Asked after the text, so it is the length of the UTF-8 form; using it keeps any NUL bytes
  // inside the value.
  int size = sqlite3_column_bytes(stmt_, index);
  if (!text) return std::string();
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

Result<Database, Error> Database::open(const std::string& path, Links links) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  // Opening then fails if the path contains a symbolic link.
  if (links == Links::Refuse) flags |= SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // Copied before the close, which frees the handle's message.
    Error message = error_of(db, rc);
    // SQLite hands back a handle even when opening fails; it must still be closed.
    sqlite3_close(db);
    return err(std::move(message));
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

Database::Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

// The _v2 form: a statement still alive keeps the connection until it is finalized.
Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

Result<void, Error> Database::exec(const std::string& sql) {
  if (!db_) return err(Error{SQLITE_MISUSE, "the database is closed"});
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error e{sqlite3_extended_errcode(db_), message ? message : sqlite3_errstr(rc)};
  // The message is SQLite's allocation and is already copied into the error; freeing null does
  // nothing.
  sqlite3_free(message);
  return err(std::move(e));
}

// Compiles the first statement in the text only; whatever follows it is ignored.
Result<Statement, Error> Database::prepare(std::string_view sql) {
  if (!db_) return err(Error{SQLITE_MISUSE, "the database is closed"});
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return err(error_of(db_, rc));
  }
  return Statement(db_, stmt);
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Zero or less turns waiting off, so a locked database reports busy at once.
void Database::set_busy_timeout(std::chrono::milliseconds wait) {
  if (db_) sqlite3_busy_timeout(db_, static_cast<int>(wait.count()));
}

bool Database::read_only() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }

bool Database::main_file_starts_with(std::string_view prefix) const {
  if (!db_ || prefix.empty()) return false;
  // Reads through the file SQLite already holds open: on POSIX systems, closing a second
  // descriptor to it would drop the process's locks on the database.
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods) {
    return false;
  }
  std::vector<char> head(prefix.size());
  // A file shorter than the prefix reads as a short read: not a match.
  return file->pMethods->xRead(file, head.data(), static_cast<int>(head.size()), 0) == SQLITE_OK &&
         std::memcmp(head.data(), prefix.data(), prefix.size()) == 0;
}

// Answers true when it cannot tell, as with a closed database or a file layer that does not
// support the question.
bool Database::main_file_moved() const {
  int moved = 0;
  if (!db_ || sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) {
    return true;
  }
  return moved != 0;
}

// In WAL mode, closing the last connection normally copies the log into the database and deletes
// it; this must be set before that close.
void Database::keep_journal_on_close() {
  if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

}  // namespace tq::base::sqlite

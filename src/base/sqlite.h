#pragma once
// A small owning wrapper over the SQLite C API for the stores that keep a local database (the
// history): a connection that closes itself, prepared statements with positional parameters
// bound by value, typed column reads that tell a wrong type from a value, and errors that say
// whether the file was only busy or cannot be used at all.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tq::base::sqlite {

enum class ColumnType { Integer, Float, Text, Blob, Null };

struct Error {
  int code = 0;  // SQLite's extended result code
  std::string message;

  // Another connection held the file for longer than this one waits.
  bool busy() const;
  // The file is not a database this connection can use: not a database at all, damaged, or
  // opened read-only (its permissions, or a file replaced underneath).
  bool unusable() const;
  // A constraint refused the row (a row id that is taken, a NOT NULL column without a value).
  bool constraint() const;
  friend std::ostream& operator<<(std::ostream& out, const Error& e) { return out << e.message; }
};

class Statement {
 public:
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1". False when SQLite refuses the binding.
  bool bind(int index, std::int64_t value);
  bool bind(int index, std::string_view text);
  bool bind_null(int index);
  bool bind(int index, const std::optional<std::int64_t>& value);
  bool bind(int index, const std::optional<std::string>& text);

  // True when a row is ready, false when the statement has finished, or the database's error.
  Result<bool, Error> step();
  // Runs a statement that returns no rows to its end.
  Result<void, Error> run();
  // Makes the statement ready to run again with new values.
  void reset();

  int column_count() const;
  ColumnType column_type(int index) const;
  // The value when the column holds that type; none for any other type, NULL included.
  std::optional<std::int64_t> column_int64(int index) const;
  std::optional<std::string> column_text(int index) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Whether a database's path may hold a symbolic link.
enum class Links : std::uint8_t { Follow, Refuse };

class Database {
 public:
  // Read-write, created when missing, URI file names allowed, and without SQLite's own mutex:
  // the connection is used by one thread. ":memory:" opens a private in-memory database. With
  // Links::Refuse a path that holds a symbolic link anywhere is not opened at all.
  static Result<Database, Error> open(const std::string& path, Links links = Links::Follow);

  // A closed connection, to be replaced by one that open() gives.
  Database() = default;
  Database(Database&& o) noexcept;
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements separated by semicolons, with no parameters.
  Result<void, Error> exec(const std::string& sql);
  Result<Statement, Error> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  // How long a statement waits for a lock another connection holds before it fails as busy.
  void set_busy_timeout(std::chrono::milliseconds wait);
  // Whether the main database was opened read-only (SQLite does so, silently, when the file's
  // permissions allow no writing).
  bool read_only() const;
  // Whether the main database file, read through the connection's own descriptor, starts with
  // `prefix`. Never through a descriptor of its own: closing any descriptor of the file drops
  // every POSIX lock the process holds on it, the connection's included, and another program's
  // connection would then take the file over (checkpoint it and remove the journal in use).
  bool main_file_starts_with(std::string_view prefix) const;
  // Whether the main database file is no longer at the name it was opened by (moved, removed, or
  // replaced by another file, a link to another file included).
  bool main_file_moved() const;
  // Closing leaves the write-ahead journal as it is, instead of copying it into the file: for a
  // file that is no longer ours to write into (overwritten by another program).
  void keep_journal_on_close();

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace tq::base::sqlite

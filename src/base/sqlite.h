#pragma once
// A small owning wrapper over the SQLite C API for the stores that keep a local database (the
// history): a connection that closes itself, prepared statements with positional parameters
// bound by value, and typed column reads that tell a wrong type from a value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tq::base::sqlite {

enum class ColumnType { Integer, Float, Text, Blob, Null };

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
  Result<bool, std::string> step();
  // Runs a statement that returns no rows to its end.
  Result<void, std::string> run();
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

class Database {
 public:
  // Read-write, created when missing, URI file names allowed, and without SQLite's own mutex:
  // the connection is used by one thread. ":memory:" opens a private in-memory database.
  static Result<Database, std::string> open(const std::string& path);

  Database(Database&& o) noexcept;
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements separated by semicolons, with no parameters.
  Result<void, std::string> exec(const std::string& sql);
  Result<Statement, std::string> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace tq::base::sqlite

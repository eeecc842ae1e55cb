#include "session/history_schema.h"

namespace tq::history::schema {

std::optional<std::int64_t> scalar(Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::nullopt;
  auto row = stmt.value().step();
  if (!row || !row.value()) return std::nullopt;
  return stmt.value().column_int64(0);
}

base::Result<void, Error> add_totals(Database& db) {
  if (auto index = db.exec(kTotalsIndex); !index) return index;
  // Usually all there: then nothing waits for a file another program holds.
  if (scalar(db, kTotalsPresent) == 1) return {};
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
  auto added = db.exec(kTotals);
  (void)db.exec(added ? "COMMIT" : "ROLLBACK");
  return added;
}

}  // namespace tq::history::schema

// The fixture the page benchmarks share: a temporary home whose history holds 100,000 takes a
// minute apart, on a manual clock, and the offscreen QApplication the pages are built in.
#pragma once

#include <QApplication>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/shared.h"
#include "base/sqlite.h"
#include "session/history.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace tq::bench {

inline constexpr std::int64_t kNow = 1'767'268'800;  // 2026-01-01 12:00 UTC

struct PageWorld {
  test::TempHome home;
  test::ManualExecutor executor;
  test::ManualBackground background;
  std::optional<base::Shared<history::HistoryStore>> history;

  // `kind` and `status` are SQL expressions of the row number `i`.
  PageWorld(const std::string& kind, const std::string& status) {
    setenv("HOME", home.home().c_str(), 1);
    setenv("TZ", "UTC", 1);
    executor.set_wall_now(base::WallTime(std::chrono::seconds(kNow)));
    history.emplace(base::Shared<history::HistoryStore>::make(
        history::HistoryStore::open([this] { return executor.wall_now(); })));
    auto db = base::sqlite::Database::open((home.data_dir() / "history.db").string());
    if (!db) std::abort();
    const auto filled = db.value().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO entries (created_at_unix, kind, status, cleaned_text, lang, source_app, "
        "audio_ms, char_count) SELECT 1767268800 - i * 60, " +
        kind + ", " + status +
        ", 'Dictated sentence number ' || i || ', long enough to be cut at the row''s end', "
        "'en', 'Notes', 4200, 58 FROM n");
    if (!filled) std::abort();
  }
};

// The process's one QApplication on the offscreen platform, named after the benchmark, on Qt's own
// event loop as the program's start-up chooses it.
inline QApplication& page_app(const char* name) {
  static QApplication* a = [name] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_NO_GLIB", "1", 0);
    static int argc = 1;
    static std::string kept = name;
    static char* argv[] = {kept.data(), nullptr};
    return new QApplication(argc, argv);
  }();
  return *a;
}

}  // namespace tq::bench

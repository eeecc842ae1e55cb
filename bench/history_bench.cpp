// The history's reads on a large database (the main window's statistics and its 500-row list on
// 100,000 rows) and the write of one take with its recording. Goal of the statistics: under 2 ms,
// answered from their index alone.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "session/audio_store.h"
#include "session/history.h"
#include "spread.h"
#include "support/temp_home.h"

namespace {

using tq::history::EntryQuery;
using tq::history::HistoryStore;

constexpr int kRows = 100'000;

// One temporary home per run, its history filled once in a single transaction.
struct LargeHistory {
  // Members are destroyed in reverse order, so the store goes before the home that holds its
  // database file.
  tq::test::TempHome home;
  tq::test::EnvGuard env;
  std::unique_ptr<HistoryStore> store;

  LargeHistory() {
    env.set("HOME", home.home().string());
    env.set("TMPDIR", home.tmp().string());
    // Opened after HOME is set, as open() takes no path, and before the raw connection below,
    // whose INSERT needs the entries table and creates none itself.
    store = std::make_unique<HistoryStore>(HistoryStore::open());
    auto db = tq::base::sqlite::Database::open((home.data_dir() / "history.db").string()).value();
    (void)db.exec("BEGIN");
    auto insert = db.prepare(
                        "INSERT INTO entries (created_at_unix, kind, status, cleaned_text, lang, "
                        "source_app, audio_ms, char_count, transcribe_ms, cleanup) "
                        "VALUES (?1, 'dictation', ?2, ?3, 'en', 'Notes', ?4, ?5, ?6, 'llm')")
                      .value();
    const std::string text = "Please send the quarterly report to the design team by Friday.";
    for (int i = 0; i < kRows; ++i) {
      // One row a minute: row 0 is at 1,700,000,000 and the last, row 99,999, at 1,705,999,940, so
      // a higher row number is always newer.
      insert.bind(1, std::int64_t{1'700'000'000} + i * 60);
      // Rows 0, 10, 20 and so on fail, which gives 10,000 errors among the 100,000 rows.
      insert.bind(2, std::string_view(i % 10 == 0 ? "error" : "ok"));
      insert.bind(3, std::string_view(text));
      insert.bind(4, std::int64_t{3000 + i % 5000});
      insert.bind(5, static_cast<std::int64_t>(text.size()));
      insert.bind(6, std::int64_t{900 + i % 700});
      (void)insert.run();
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
      // comes before the next row's binds.
      insert.reset();
    }
    (void)db.exec("COMMIT");
  }
};

LargeHistory& large_history() {
  // Built on the first call and shared by the benchmarks; each calls this before its loop, so the
  // filling stays outside the timed spans.
  static LargeHistory h;
  return h;
}

void BM_Stats(benchmark::State& bench) {
  auto& h = large_history();
  tq::bench::Spread spread;
  for (auto _ : bench) spread.time([&] { benchmark::DoNotOptimize(h.store->stats()); });
  spread.report(bench);
}

void BM_Newest500Entries(benchmark::State& bench) {
  auto& h = large_history();
  tq::bench::Spread spread;
  for (auto _ : bench) {
    spread.time([&] { benchmark::DoNotOptimize(h.store->query_entries(EntryQuery::Newest, 500)); });
  }
  spread.report(bench);
}

void BM_InsertTakeWithRecording(benchmark::State& bench) {
  auto& h = large_history();
  // Five seconds of 16 kHz mono audio.
  const std::vector<std::uint8_t> pcm(5 * 32'000, 0x11);
  tq::history::NewEntry entry;
  entry.cleaned_text = "Please send the quarterly report to the design team by Friday.";
  entry.lang = "en";
  // Agrees with the 160,000 bytes of pcm at 32,000 bytes a second.
  entry.audio_ms = 5000;
  entry.char_count = static_cast<std::int64_t>(entry.cleaned_text.size());
  entry.transcribe_ms = 1100;
  entry.cleanup = "llm";
  tq::bench::Spread spread;
  for (auto _ : bench) {
    spread.time([&] {
      // The row comes first because its id is needed to write the recording, and the path that
      // returns is then stored in the same row.
      auto id = h.store->insert(entry);
      auto path = tq::audio_store::write_wav(*id, pcm);
      h.store->set_audio_path(*id, *path);
    });
  }
  spread.report(bench);
}

BENCHMARK(BM_Stats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Newest500Entries)->Unit(benchmark::kMillisecond);
// Registered last: its rows stay in the shared history, and by default the benchmarks run in
// registration order, so the reads above see just kRows rows.
BENCHMARK(BM_InsertTakeWithRecording)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

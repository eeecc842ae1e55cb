#include "session/history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/sqlite.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/temp_home.h"

namespace tq::history {
namespace {

namespace fs = std::filesystem;
using base::sqlite::Database;

constexpr std::int64_t kNow = 1'765'000'000;

class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() {
    env_.set("HOME", home_.home().string());
    env_.set("TMPDIR", home_.tmp().string());
    set_now(kNow);
  }

  void set_now(std::int64_t unix) {
    clock_.set_wall_now(std::chrono::system_clock::from_time_t(unix));
  }
  HistoryStore open() {
    return HistoryStore::open([this] { return clock_.wall_now(); });
  }
  fs::path db_path() const { return home_.data_dir() / "history.db"; }
  fs::path audio_dir() const { return home_.data_dir() / "audio"; }

  // A second connection, to look at and shape the file as another version would have left it.
  Database raw() {
    auto db = Database::open(db_path().string());
    EXPECT_TRUE(db) << db.error();
    return std::move(db).value();
  }
  std::vector<std::string> columns() {
    Database db = raw();
    auto stmt = db.prepare("SELECT name FROM pragma_table_info('entries') ORDER BY cid");
    std::vector<std::string> names;
    while (stmt.value().step().value()) names.push_back(*stmt.value().column_text(0));
    return names;
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : log_.at_level(log::Level::Warn)) out.push_back(e.message);
    return out;
  }

  std::int64_t add(HistoryStore& store, std::int64_t at, std::string text,
                   EntryStatus status = EntryStatus::Ok) {
    set_now(at);
    NewEntry e;
    e.cleaned_text = std::move(text);
    e.status = status;
    e.char_count = static_cast<std::int64_t>(e.cleaned_text.size());
    e.audio_ms = 1000;
    auto id = store.insert(e);
    EXPECT_TRUE(id);
    set_now(kNow);
    return id.value_or(0);
  }

  test::TempHome home_;
  test::EnvGuard env_;
  test::LogCapture log_;
  test::ManualExecutor clock_;
};

const std::vector<std::string> kAllColumns = {
    "id",          "created_at_unix", "kind",   "cleaned_text", "lang",          "source_app",
    "audio_ms",    "char_count",      "status", "audio_path",   "transcribe_ms", "original_text",
    "target_lang", "cleanup"};

TEST_F(HistoryTest, OlderDatabaseGainsTheMissingColumnsOnce) {
  fs::create_directories(home_.data_dir());
  {
    Database db = raw();
    ASSERT_TRUE(
        db.exec("CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                "created_at_unix INTEGER NOT NULL, kind TEXT NOT NULL, "
                "cleaned_text TEXT NOT NULL, lang TEXT NOT NULL DEFAULT '', "
                "source_app TEXT, audio_ms INTEGER NOT NULL DEFAULT 0, "
                "char_count INTEGER NOT NULL DEFAULT 0);"
                "INSERT INTO entries (created_at_unix, kind, cleaned_text, lang, "
                "source_app, audio_ms, char_count) "
                "VALUES (100, 'correction', 'old text', 'en', 'Notes', 2500, 8);"));
  }
  HistoryEntry expected{
      1,           100, EntryKind::Correction, "old text",   "en",         "Notes",
      2500,        8,   EntryStatus::Ok,       std::nullopt, std::nullopt, std::nullopt,
      std::nullopt};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HistoryStore store = open();
    EXPECT_FALSE(store.in_memory());
    EXPECT_EQ(store.get(1), expected);
    EXPECT_EQ(columns(), kAllColumns);
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(HistoryTest, InsertedRowsReadBackWithEveryField) {
  HistoryStore store = open();
  NewEntry full;
  full.kind = EntryKind::Translate;
  full.status = EntryStatus::Error;
  full.cleaned_text = "it's'); DROP TABLE entries; --";
  full.lang = "zh";
  full.original_text = "\u539f\u6587";
  full.target_lang = "en";
  full.source_app = "Mail";
  full.audio_ms = 4321;
  full.char_count = 31;
  full.transcribe_ms = 987;
  full.cleanup = "asr";
  auto id = store.insert(full);
  ASSERT_EQ(id, 1);

  set_now(kNow + 5);
  auto bare = store.insert(NewEntry{});
  ASSERT_EQ(bare, 2);

  EXPECT_EQ(store.get(1),
            (HistoryEntry{1, kNow, EntryKind::Translate, full.cleaned_text, "zh", "Mail", 4321, 31,
                          EntryStatus::Error, std::nullopt, 987, "\u539f\u6587", "en"}));
  EXPECT_EQ(store.get(2), (HistoryEntry{2, kNow + 5, EntryKind::Dictation, "", "", std::nullopt, 0,
                                        0, EntryStatus::Ok, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt}));
  EXPECT_EQ(store.get(3), std::nullopt);

  Database db = raw();
  auto stmt = db.prepare("SELECT kind, status, cleanup FROM entries ORDER BY id").value();
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.column_text(0), "translate");
  EXPECT_EQ(stmt.column_text(1), "error");
  EXPECT_EQ(stmt.column_text(2), "asr");
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.column_type(2), base::sqlite::ColumnType::Null);
}

TEST_F(HistoryTest, RetryResultAndRecordingPathRewriteTheRow) {
  HistoryStore store = open();
  std::int64_t id = add(store, kNow, "", EntryStatus::Error);
  store.update_result(id, "recognised again", "en", 16, EntryStatus::Ok);
  store.set_audio_path(id, audio_dir() / "1.wav");
  auto e = store.get(id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->cleaned_text, "recognised again");
  EXPECT_EQ(e->lang, "en");
  EXPECT_EQ(e->char_count, 16);
  EXPECT_EQ(e->status, EntryStatus::Ok);
  EXPECT_EQ(e->audio_path, (audio_dir() / "1.wav").string());

  store.set_audio_path(id, fs::path("/tmp/bad\xff.wav"));
  EXPECT_EQ(store.get(id)->audio_path, "/tmp/bad\uFFFD.wav");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(HistoryTest, UnrecognisedKindAndStatusReadAsDictationAndOk) {
  HistoryStore store = open();
  Database db = raw();
  ASSERT_TRUE(
      db.exec("INSERT INTO entries (created_at_unix, kind, cleaned_text, status) VALUES "
              "(1, 'poem', 'a', 'weird'), (2, 'translate', 'b', 'cancelled'), "
              "(3, 'correction', 'c', 'empty')"));
  EXPECT_EQ(store.get(1)->kind, EntryKind::Dictation);
  EXPECT_EQ(store.get(1)->status, EntryStatus::Ok);
  EXPECT_EQ(store.get(2)->kind, EntryKind::Translate);
  EXPECT_EQ(store.get(2)->status, EntryStatus::Cancelled);
  EXPECT_EQ(store.get(3)->kind, EntryKind::Correction);
  EXPECT_EQ(store.get(3)->status, EntryStatus::Empty);
}

TEST_F(HistoryTest, RowWithAWrongColumnTypeIsSkipped) {
  HistoryStore store = open();
  add(store, 10, "one");
  add(store, 20, "two");
  add(store, 30, "three");
  Database db = raw();
  ASSERT_TRUE(db.exec("UPDATE entries SET audio_ms = 'long' WHERE id = 2"));
  ASSERT_TRUE(db.exec("UPDATE entries SET source_app = X'00' WHERE id = 3"));
  EXPECT_EQ(store.get(2), std::nullopt);
  EXPECT_EQ(store.get(3), std::nullopt);
  auto rows = store.query_entries(EntryQuery::Newest, 500);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 1);
}

TEST_F(HistoryTest, NewestEntriesComeNewestFirstUpToTheLimit) {
  HistoryStore store = open();
  add(store, 100, "a");
  add(store, 300, "b");
  add(store, 200, "c");
  add(store, 300, "d");
  auto ids = [](const std::vector<HistoryEntry>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(store.query_entries(EntryQuery::Newest, 500)),
            (std::vector<std::int64_t>{4, 2, 3, 1}));
  EXPECT_EQ(ids(store.query_entries(EntryQuery::Newest, 1)), (std::vector<std::int64_t>{4}));
}

TEST_F(HistoryTest, RecentContextTakesOkRowsWithTextOfTheWindowOldestFirst) {
  HistoryStore store = open();
  add(store, kNow - 121, "too old");
  add(store, kNow - 120, "at the edge");
  add(store, kNow - 60, "error row", EntryStatus::Error);
  add(store, kNow - 50, "");
  add(store, kNow - 10, "second at ten");
  add(store, kNow - 30, "thirty");
  add(store, kNow - 10, "third at ten");
  add(store, kNow - 40, "cancelled", EntryStatus::Cancelled);

  EXPECT_TRUE(store.recent_context(0).empty());
  EXPECT_EQ(store.recent_context(120), (std::vector<net::RecentContextItem>{
                                           {kNow - 120, "at the edge"},
                                           {kNow - 30, "thirty"},
                                           {kNow - 10, "second at ten"},
                                           {kNow - 10, "third at ten"},
                                       }));
  EXPECT_EQ(store.recent_context(15).size(), 2u);
}

TEST_F(HistoryTest, TranscribeSamplesKeepOnlyMeasuredOkTakesOfTheStyle) {
  HistoryStore store = open();
  struct Row {
    std::int64_t at;
    EntryStatus status;
    std::int64_t audio_ms;
    std::int64_t char_count;
    std::optional<std::int64_t> transcribe_ms;
    std::optional<std::string> cleanup;
  };
  const Row rows[] = {
      {100, EntryStatus::Ok, 1000, 5, 800, "asr"},           // asr, oldest
      {200, EntryStatus::Ok, 2000, 5, 900, std::nullopt},    // counts as llm
      {300, EntryStatus::Ok, 3000, 5, std::nullopt, "asr"},  // not measured
      {400, EntryStatus::Ok, 4000, 5, 0, "asr"},             // zero time
      {500, EntryStatus::Ok, 0, 5, 700, "asr"},              // no audio
      {600, EntryStatus::Ok, 6000, 0, 700, "asr"},           // no text
      {700, EntryStatus::Error, 7000, 5, 700, "asr"},        // failed take
      {800, EntryStatus::Ok, 8000, 5, 1100, "llm"},
      {900, EntryStatus::Ok, 9000, 5, 1200, "asr"},  // asr, newest
  };
  for (const auto& r : rows) {
    set_now(r.at);
    NewEntry e;
    e.cleaned_text = "text";
    e.status = r.status;
    e.audio_ms = r.audio_ms;
    e.char_count = r.char_count;
    e.transcribe_ms = r.transcribe_ms;
    e.cleanup = r.cleanup;
    ASSERT_TRUE(store.insert(e));
  }
  EXPECT_EQ(store.recent_transcribe_samples(6, "asr"),
            (std::vector<TranscribeSample>{{9000, 1200}, {1000, 800}}));
  EXPECT_EQ(store.recent_transcribe_samples(6, "llm"),
            (std::vector<TranscribeSample>{{8000, 1100}, {2000, 900}}));
  EXPECT_EQ(store.recent_transcribe_samples(1, "llm"),
            (std::vector<TranscribeSample>{{8000, 1100}}));
}

TEST_F(HistoryTest, StatsCountOnlyOkRows) {
  HistoryStore store = open();
  EXPECT_EQ(store.stats(), (HistoryStats{0, 0, 0}));
  add(store, 1, "hello");                       // 5 chars, 1000 ms
  add(store, 2, "worlds!");                     // 7 chars, 1000 ms
  add(store, 3, "failed", EntryStatus::Error);  // not counted
  add(store, 4, "", EntryStatus::Empty);        // not counted
  EXPECT_EQ(store.stats(), (HistoryStats{2, 12, 2000}));
}

TEST_F(HistoryTest, PruneKeepsTheRowAtTheCutoffAndDeletesOlderOnesWithTheirRecordings) {
  HistoryStore store = open();
  constexpr std::int64_t kCutoff = kNow - 7 * 86'400;
  std::int64_t older = add(store, kCutoff - 1, "older");
  std::int64_t at_cutoff = add(store, kCutoff, "at cutoff");
  std::int64_t newer = add(store, kNow, "newer");
  std::int64_t older_without_audio = add(store, kCutoff - 500, "no audio");
  for (std::int64_t id : {older, at_cutoff, newer}) {
    auto path = audio_store::write_wav(id, std::vector<std::uint8_t>(8));
    ASSERT_TRUE(path);
    store.set_audio_path(id, *path);
  }

  store.prune(std::nullopt);
  EXPECT_EQ(store.query_entries(EntryQuery::Newest, 500).size(), 4u);

  store.prune(7);
  EXPECT_EQ(store.get(older), std::nullopt);
  EXPECT_EQ(store.get(older_without_audio), std::nullopt);
  EXPECT_TRUE(store.get(at_cutoff));
  EXPECT_TRUE(store.get(newer));
  EXPECT_FALSE(fs::exists(audio_dir() / "1.wav"));
  EXPECT_TRUE(fs::exists(audio_dir() / "2.wav"));
  EXPECT_TRUE(fs::exists(audio_dir() / "3.wav"));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(HistoryTest, DeleteRemovesTheRecordingThenTheRow) {
  HistoryStore store = open();
  std::int64_t with_audio = add(store, kNow, "with audio");
  std::int64_t without_audio = add(store, kNow, "without audio");
  auto path = audio_store::write_wav(with_audio, std::vector<std::uint8_t>(8));
  ASSERT_TRUE(path);
  store.set_audio_path(with_audio, *path);
  // A recording of another row that the row without audio must not touch.
  ASSERT_TRUE(audio_store::write_wav(without_audio, std::vector<std::uint8_t>(8)));

  store.delete_entry(with_audio);
  EXPECT_EQ(store.get(with_audio), std::nullopt);
  EXPECT_FALSE(fs::exists(*path));

  store.delete_entry(without_audio);
  EXPECT_EQ(store.get(without_audio), std::nullopt);
  EXPECT_TRUE(fs::exists(audio_dir() / "2.wav"));

  store.delete_entry(99);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(HistoryTest, EditedRecordingPathCannotDeleteOtherFiles) {
  HistoryStore store = open();
  std::int64_t id = add(store, kNow - 30 * 86'400, "old");
  fs::path precious = home_.home() / "Documents" / "thesis.docx";
  test::write_text(precious, "years of work");
  store.set_audio_path(id, precious);

  store.prune(7);
  EXPECT_EQ(store.get(id), std::nullopt);
  EXPECT_TRUE(fs::exists(precious));
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("thesis.docx"), std::string::npos);
}

struct FallbackCase {
  const char* name;
  // Shapes the home so that the on-disk history cannot be opened.
  void (*break_home)(const test::TempHome&);
  const char* first_warning_prefix;
};

class HistoryFallbackTest : public HistoryTest,
                            public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(HistoryFallbackTest, WorksInMemoryAndLeavesTheRealRecordingsAlone) {
  GetParam().break_home(home_);
  fs::path real_recording = home_.data_dir() / "audio" / "1.wav";
  bool has_real_history = fs::exists(home_.data_dir());
  if (has_real_history) {
    ASSERT_TRUE(audio_store::write_wav(1, std::vector<std::uint8_t>{1, 2, 3, 4}));
  }

  fs::path private_folder;
  {
    HistoryStore store = open();
    EXPECT_TRUE(store.in_memory());
    auto w = warnings();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].rfind(GetParam().first_warning_prefix, 0), 0u) << w[0];
    EXPECT_EQ(w[1], "history: on-disk store unavailable; using in-memory");

    std::int64_t id = add(store, kNow - 10 * 86'400, "remembered until quit");
    EXPECT_EQ(id, 1);
    auto path = audio_store::write_wav(id, std::vector<std::uint8_t>{9, 9});
    ASSERT_TRUE(path);
    private_folder = path->parent_path();
    EXPECT_NE(private_folder, home_.data_dir() / "audio");
    store.set_audio_path(id, *path);
    EXPECT_EQ(store.get(id)->cleaned_text, "remembered until quit");
    EXPECT_EQ(store.stats(), (HistoryStats{1, 21, 1000}));
    EXPECT_EQ(store.recent_context(120).size(), 0u);

    store.prune(7);
    EXPECT_EQ(store.get(id), std::nullopt);
    EXPECT_FALSE(fs::exists(*path));
  }
  EXPECT_FALSE(fs::exists(private_folder));
  if (has_real_history) {
    EXPECT_EQ(audio_store::read_pcm(real_recording), (audio_store::Pcm{1, 2, 3, 4}));
  }
}

INSTANTIATE_TEST_SUITE_P(UnusableDataDirectory, HistoryFallbackTest,
                         ::testing::Values(FallbackCase{"folder cannot be created",
                                                        [](const test::TempHome& h) {
                                                          test::write_text(h.home() / "Library",
                                                                           "x");
                                                        },
                                                        "history: create dir failed: "},
                                           FallbackCase{"database cannot be opened",
                                                        [](const test::TempHome& h) {
                                                          fs::create_directories(h.data_dir() /
                                                                                 "history.db");
                                                        },
                                                        "history: open "}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == ' ' || c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tq::history

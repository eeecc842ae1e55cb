#include "session/history.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/sqlite.h"
#include "support/log_capture.h"
#include "support/manual_executor.h"
#include "support/own_mounts.h"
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
  HistoryStore open(std::chrono::milliseconds busy_wait = BUSY_WAIT) {
    return HistoryStore::open([this] { return clock_.wall_now(); }, busy_wait);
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
  // One text or NULL of row `id` in the file, read by the second connection.
  std::optional<std::string> column_of(std::int64_t id, const std::string& column) {
    Database db = raw();
    auto stmt = db.prepare("SELECT " + column + " FROM entries WHERE id = ?1");
    EXPECT_TRUE(stmt) << stmt.error();
    if (!stmt || !stmt.value().bind(1, id) || !stmt.value().step().value_or(false)) {
      return std::nullopt;
    }
    return stmt.value().column_text(0);
  }
  std::int64_t rows_in_file() {
    Database db = raw();
    auto stmt = db.prepare("SELECT COUNT(*) FROM entries").value();
    EXPECT_TRUE(stmt.step().value());
    return stmt.column_int64(0).value_or(-1);
  }
  fs::path kept_file(std::int64_t id) const {
    return home_.data_dir() / "kept-takes" / (std::to_string(id) + ".json");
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

// The table as the first versions made it: the columns id to char_count.
constexpr const char* kOlderTable =
    "CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "created_at_unix INTEGER NOT NULL, kind TEXT NOT NULL, "
    "cleaned_text TEXT NOT NULL, lang TEXT NOT NULL DEFAULT '', "
    "source_app TEXT, audio_ms INTEGER NOT NULL DEFAULT 0, "
    "char_count INTEGER NOT NULL DEFAULT 0);";

const std::vector<std::string> kAllColumns = {
    "id",          "created_at_unix", "kind",   "cleaned_text", "lang",          "source_app",
    "audio_ms",    "char_count",      "status", "audio_path",   "transcribe_ms", "original_text",
    "target_lang", "cleanup"};

TEST_F(HistoryTest, OlderDatabaseGainsTheMissingColumnsOnce) {
  fs::create_directories(home_.data_dir());
  {
    Database db = raw();
    ASSERT_TRUE(db.exec(std::string(kOlderTable) +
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

std::vector<std::int64_t> ids_of(const std::vector<HistoryEntry>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// What moves into the newest rows when one goes: the rows after a given one in their order, read
// from the file through the index, with rows of the same second told apart by their ids.
TEST_F(HistoryTest, TheRowsOlderThanOneFollowTheNewestOrder) {
  HistoryStore store = open();
  add(store, 100, "a");  // 1
  add(store, 300, "b");  // 2
  add(store, 200, "c");  // 3
  add(store, 300, "d");  // 4
  add(store, 200, "e");  // 5
  const std::vector<std::int64_t> newest = ids_of(store.query_entries(EntryQuery::Newest, 500));
  ASSERT_EQ(newest, (std::vector<std::int64_t>{4, 2, 5, 3, 1}));
  const struct {
    std::int64_t at;
    std::int64_t id;
    std::int64_t limit;
    std::vector<std::int64_t> want;
  } cases[] = {
      {300, 4, 1, {2}},          // the same second, a smaller id
      {300, 2, 1, {5}},          // the last of its second: the newest of the next
      {200, 5, 500, {3, 1}},     // everything after it
      {300, 4, 3, {2, 5, 3}},    // at most the limit
      {100, 1, 500, {}},         // after the oldest row: none
      {300, 99, 2, {4, 2}},      // a row that is not there (deleted meanwhile) is a bound too
      {250, 0, 500, {5, 3, 1}},  // a time between rows
      {1000, 0, 0, {}},          // a limit of none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + "/" + std::to_string(c.id));
    EXPECT_EQ(ids_of(store.older_than(c.at, c.id, c.limit)), c.want);
  }
  // Each row's successor is the next row of the newest list, down to the last.
  for (std::size_t i = 0; i + 1 < newest.size(); ++i) {
    const auto row = store.get(newest[i]).value();
    EXPECT_EQ(ids_of(store.older_than(row.created_at_unix, row.id, 1)),
              (std::vector<std::int64_t>{newest[i + 1]}));
  }

  Database other = raw();
  auto plan = other
                  .prepare(
                      "EXPLAIN QUERY PLAN SELECT id FROM entries WHERE (created_at_unix, id) "
                      "< (?1, ?2) ORDER BY created_at_unix DESC, id DESC LIMIT ?3")
                  .value();
  std::string steps_taken;
  while (plan.step().value()) steps_taken += plan.column_text(3).value_or("") + "\n";
  EXPECT_NE(steps_taken.find("USING COVERING INDEX idx_entries_created_at"), std::string::npos)
      << steps_taken;
  EXPECT_EQ(steps_taken.find("TEMP B-TREE"), std::string::npos) << steps_taken;
  EXPECT_TRUE(warnings().empty());
}

// Takes kept beside a held file are rows of the list too, in their place.
TEST_F(HistoryTest, TheRowsOlderThanOneIncludeKeptTakes) {
  HistoryStore store = open(std::chrono::milliseconds(50));
  const std::int64_t a = add(store, 100, "in the file");
  const std::int64_t b = add(store, 300, "in the file too");
  Database writer = raw();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  const std::int64_t kept_old = add(store, 200, "kept, older than b");
  const std::int64_t kept_new = add(store, 400, "kept, the newest");
  ASSERT_TRUE(store.has_kept());
  EXPECT_EQ(ids_of(store.older_than(400, kept_new, 500)),
            (std::vector<std::int64_t>{b, kept_old, a}));
  EXPECT_EQ(ids_of(store.older_than(300, b, 1)), (std::vector<std::int64_t>{kept_old}));
  EXPECT_EQ(ids_of(store.older_than(1000, 0, 2)), (std::vector<std::int64_t>{kept_new, b}));
  ASSERT_TRUE(writer.exec("ROLLBACK"));
}

// A deletion says whether the row is gone: a file another program holds refuses it, and the row
// stays.
TEST_F(HistoryTest, ADeletionTheHeldFileRefusesLeavesTheRow) {
  HistoryStore store = open(std::chrono::milliseconds(50));
  const std::int64_t id = add(store, kNow, "stays");
  Database writer = raw();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  EXPECT_FALSE(store.delete_entry(id));
  EXPECT_TRUE(store.get(id));
  EXPECT_FALSE(warnings().empty());
  ASSERT_TRUE(writer.exec("ROLLBACK"));
  EXPECT_TRUE(store.delete_entry(id));
  EXPECT_EQ(store.get(id), std::nullopt);
  EXPECT_TRUE(store.delete_entry(id)) << "a row already gone is gone";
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

// Whoever shows the history is told of each change to its rows as it is made, and of nothing
// else: a prune that finds nothing old changes nothing.
TEST_F(HistoryTest, AListenerIsToldOfEachChangeToTheRowsWhileItListens) {
  using Change = tq::history::HistoryChange;
  using Kind = Change::Kind;
  HistoryStore store = open(std::chrono::milliseconds(50));
  std::vector<Change> told;
  std::shared_ptr<void> listening = store.observe([&](const Change& c) { told.push_back(c); });
  const std::int64_t old = add(store, kNow - 10 * 86'400, "old");
  const std::int64_t id = add(store, kNow, "new");
  store.set_audio_path(id, audio_dir() / "2.wav");
  store.update_result(id, "new, retried", "en", 12, EntryStatus::Ok);
  store.prune(30);
  store.prune(std::nullopt);
  EXPECT_EQ(
      told,
      (std::vector<Change>{
          {Kind::Written, old}, {Kind::Written, id}, {Kind::Written, id}, {Kind::Written, id}}));
  told.clear();
  store.prune(7);
  EXPECT_EQ(told, (std::vector<Change>{{Kind::Many, 0}}));
  told.clear();
  EXPECT_TRUE(store.delete_entry(id));
  EXPECT_EQ(told, (std::vector<Change>{{Kind::Deleted, id}}));

  // A take the held file refuses is a row all the same, and it reaching the file later changes
  // the rows at once.
  told.clear();
  Database writer = raw();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  const std::int64_t kept = add(store, kNow, "kept");
  EXPECT_EQ(told, (std::vector<Change>{{Kind::Written, kept}}));
  ASSERT_TRUE(writer.exec("ROLLBACK"));
  told.clear();
  EXPECT_TRUE(store.write_kept());
  EXPECT_EQ(told, (std::vector<Change>{{Kind::Many, 0}}));

  told.clear();
  listening.reset();
  add(store, kNow, "unheard");
  EXPECT_TRUE(told.empty());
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
  bool has_real_history = fs::exists(real_recording);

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
    ::chmod(home_.data_dir().c_str(), 0700);
  }
}

INSTANTIATE_TEST_SUITE_P(
    UnusableDataDirectory, HistoryFallbackTest,
    ::testing::Values(
        FallbackCase{"folder cannot be created",
                     [](const test::TempHome& h) { test::write_text(h.home() / "Library", "x"); },
                     "history: create dir failed: "},
        FallbackCase{
            "folder is read-only",
            [](const test::TempHome& h) {
              // A real history with a recording
              // that must stay as it is.
              ASSERT_TRUE(audio_store::write_wav(1, std::vector<std::uint8_t>{1, 2, 3, 4}));
              ::chmod(h.data_dir().c_str(), 0555);
            },
            "history: \""}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (c == ' ' || c == '-') c = '_';
      }
      return name;
    });

// ---- Another program at the file --------------------------------------------------------------

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(HistoryTest, AReaderHoldingATransactionDoesNotHoldUpATake) {
  HistoryStore store = open();
  add(store, kNow, "before the reader");
  Database reader = raw();
  ASSERT_TRUE(reader.exec("BEGIN"));
  {
    auto count = reader.prepare("SELECT COUNT(*) FROM entries").value();
    ASSERT_TRUE(count.step().value());  // the reader's snapshot is taken here
    EXPECT_EQ(count.column_int64(0), 1);
  }
  std::int64_t id = add(store, kNow, "while someone reads");
  auto path = audio_store::write_wav(id, std::vector<std::uint8_t>(8, 1));
  ASSERT_TRUE(path);
  store.set_audio_path(id, *path);
  EXPECT_FALSE(store.has_kept());
  ASSERT_TRUE(reader.exec("COMMIT"));

  EXPECT_EQ(column_of(id, "cleaned_text"), "while someone reads");
  EXPECT_EQ(column_of(id, "audio_path"), path->string());
  auto mode = reader.prepare("PRAGMA journal_mode").value();
  ASSERT_TRUE(mode.step().value());
  EXPECT_EQ(mode.column_text(0), "wal");
  EXPECT_TRUE(warnings().empty());
}

// While it lives, every connection opened is opened through a copy of SQLite's default file
// system layer whose sleep, which SQLite's wait for a busy file calls between its tries, says it
// was called: the moment a connection waits for a file another holds.
class BusyWaitWatch {
 public:
  BusyWaitWatch() : base_(sqlite3_vfs_find(nullptr)), watching_(*base_) {
    watching_.zName = "tq-busy-wait-watch";
    watching_.xSleep = &BusyWaitWatch::sleep;
    current_ = this;
    sqlite3_vfs_register(&watching_, 1);
  }
  // Only once the connections opened through it are closed: they keep using it.
  ~BusyWaitWatch() {
    sqlite3_vfs_register(base_, 1);
    sqlite3_vfs_unregister(&watching_);
    current_ = nullptr;
  }
  BusyWaitWatch(const BusyWaitWatch&) = delete;
  BusyWaitWatch& operator=(const BusyWaitWatch&) = delete;

  bool wait_for_a_wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return slept_.wait_for(lock, limit, [&] { return sleeps_ > 0; });
  }

 private:
  static int sleep(sqlite3_vfs*, int microseconds) {
    BusyWaitWatch* watch = current_;
    {
      std::lock_guard lock(watch->mutex_);
      ++watch->sleeps_;
    }
    watch->slept_.notify_all();
    return watch->base_->xSleep(watch->base_, microseconds);
  }

  static inline std::atomic<BusyWaitWatch*> current_{nullptr};
  sqlite3_vfs* base_;
  sqlite3_vfs watching_;
  std::mutex mutex_;
  std::condition_variable slept_;
  int sleeps_ = 0;
};

// The file is let go only once the store waits for it, however late either thread runs.
TEST_F(HistoryTest, AShortHoldOfTheFileIsWaitedFor) {
  BusyWaitWatch watch;
  HistoryStore store = open();
  Database writer = raw();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  std::atomic<bool> waited{false};
  std::thread let_go([&] {
    waited = watch.wait_for_a_wait(std::chrono::seconds(60));
    (void)writer.exec("COMMIT");
  });
  std::int64_t id = add(store, kNow, "waited for");
  let_go.join();
  EXPECT_TRUE(waited) << "the store never waited for the held file";
  EXPECT_FALSE(store.has_kept());
  EXPECT_EQ(column_of(id, "cleaned_text"), "waited for");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(HistoryTest, ATakeTheHeldFileRefusesIsKeptAsARowAndWrittenOnceTheFileIsLetGo) {
  HistoryStore store = open(std::chrono::milliseconds(50));
  add(store, kNow - 10, "already there");
  Database writer = raw();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));

  NewEntry take;
  take.cleaned_text = "kept take";
  take.char_count = 9;
  take.audio_ms = 1500;
  take.transcribe_ms = 900;
  take.cleanup = "asr";
  take.source_app = "Notes";
  auto id = store.insert(take);
  ASSERT_EQ(id, 2);
  EXPECT_TRUE(store.has_kept());
  auto path = audio_store::write_wav(*id, std::vector<std::uint8_t>(8, 2));
  ASSERT_TRUE(path);
  store.set_audio_path(*id, *path);

  // Everything that reads the history sees it as a row.
  ASSERT_TRUE(store.get(2));
  EXPECT_EQ(store.get(2)->audio_path, path->string());
  EXPECT_EQ(ids_of(store.query_entries(EntryQuery::Newest, 500)),
            (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(ids_of(store.query_entries(EntryQuery::Newest, 1)), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(store.stats(), (HistoryStats{2, 13 + 9, 1000 + 1500}));
  EXPECT_EQ(store.recent_context(120).size(), 2u);
  EXPECT_EQ(store.recent_transcribe_samples(6, "asr"),
            (std::vector<TranscribeSample>{{1500, 900}}));
  store.update_result(2, "kept take, retried", "en", 18, EntryStatus::Ok);
  EXPECT_EQ(store.get(2)->cleaned_text, "kept take, retried");
  EXPECT_TRUE(fs::exists(kept_file(2))) << "beside the file, for the next start if need be";
  EXPECT_EQ(mode_of(kept_file(2)), 0600u);

  auto w = warnings();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].rfind("history: insert failed: database is locked", 0), 0u) << w[0];
  EXPECT_FALSE(store.write_kept()) << "still held";
  EXPECT_EQ(warnings().size(), 1u) << "said once";

  ASSERT_TRUE(writer.exec("ROLLBACK"));
  EXPECT_TRUE(store.write_kept());
  EXPECT_FALSE(store.has_kept());
  EXPECT_FALSE(fs::exists(kept_file(2)));
  EXPECT_EQ(column_of(2, "cleaned_text"), "kept take, retried");
  EXPECT_EQ(column_of(2, "audio_path"), path->string());
  EXPECT_EQ(column_of(2, "cleanup"), "asr");
  EXPECT_EQ(column_of(2, "source_app"), "Notes");
  EXPECT_EQ(store.get(2)->created_at_unix, kNow);
  EXPECT_EQ(log_.messages_starting_with("history: kept takes written").size(), 1u);
  EXPECT_EQ(add(store, kNow, "the next one"), 3);
}

TEST_F(HistoryTest, ATakeKeptWhenTheProgramEndsIsWrittenAtTheNextStart) {
  fs::path recording;
  {
    HistoryStore store = open(std::chrono::milliseconds(50));
    Database writer = raw();
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
    std::int64_t id = add(store, kNow, "kept over a restart");
    ASSERT_EQ(id, 1);
    recording = audio_store::write_wav(id, std::vector<std::uint8_t>(8, 3)).value();
    store.set_audio_path(id, recording);
    // The program ends while the file is still held.
  }
  EXPECT_EQ(rows_in_file(), 0);
  {
    HistoryStore store = open();
    EXPECT_FALSE(store.has_kept());
  }
  EXPECT_EQ(column_of(1, "cleaned_text"), "kept over a restart");
  EXPECT_EQ(column_of(1, "audio_path"), recording.string());
  EXPECT_FALSE(fs::exists(kept_file(1)));
}

TEST_F(HistoryTest, AKeptTakeThatReachedTheFileBeforeItsNoteWasRemovedIsNotWrittenTwice) {
  const fs::path copy = home_.root() / "note.json";
  {
    HistoryStore store = open(std::chrono::milliseconds(50));
    Database writer = raw();
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
    add(store, kNow, "written once");
    fs::copy_file(kept_file(1), copy);
    ASSERT_TRUE(writer.exec("ROLLBACK"));
    ASSERT_TRUE(store.write_kept());
  }
  // As if the program had been killed after writing the row and before removing its note.
  fs::copy_file(copy, kept_file(1));
  HistoryStore store = open();
  EXPECT_FALSE(store.has_kept());
  EXPECT_EQ(rows_in_file(), 1);
  EXPECT_FALSE(fs::exists(kept_file(1)));
}

TEST_F(HistoryTest, DeleteAndPruneWorkOnKeptTakes) {
  HistoryStore store = open(std::chrono::milliseconds(50));
  Database writer = raw();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  std::int64_t old = add(store, kNow - 30 * 86'400, "old");
  std::int64_t young = add(store, kNow, "young");
  std::int64_t doomed = add(store, kNow, "deleted");
  std::map<std::int64_t, fs::path> recordings;
  for (std::int64_t id : {old, young, doomed}) {
    recordings[id] = audio_store::write_wav(id, std::vector<std::uint8_t>(8)).value();
    store.set_audio_path(id, recordings[id]);
  }
  store.delete_entry(doomed);
  EXPECT_EQ(store.get(doomed), std::nullopt);
  EXPECT_FALSE(fs::exists(recordings[doomed]));
  EXPECT_FALSE(fs::exists(kept_file(doomed)));

  store.prune(7);
  EXPECT_EQ(store.get(old), std::nullopt);
  EXPECT_FALSE(fs::exists(recordings[old]));
  EXPECT_FALSE(fs::exists(kept_file(old)));
  EXPECT_TRUE(store.get(young));

  ASSERT_TRUE(writer.exec("ROLLBACK"));
  EXPECT_TRUE(store.write_kept());
  EXPECT_EQ(rows_in_file(), 1);
  EXPECT_EQ(column_of(young, "cleaned_text"), "young");
  EXPECT_TRUE(fs::exists(recordings[young]));
}

TEST_F(HistoryTest, AChangeTheHeldFileRefusesOfARowInItIsKeptToo) {
  HistoryStore store = open(std::chrono::milliseconds(50));
  std::int64_t id = add(store, kNow, "", EntryStatus::Error);
  Database writer = raw();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  const fs::path recording = audio_store::write_wav(id, std::vector<std::uint8_t>(8)).value();
  store.set_audio_path(id, recording);
  store.update_result(id, "recognised on retry", "en", 19, EntryStatus::Ok);
  EXPECT_EQ(store.get(id)->cleaned_text, "recognised on retry");
  EXPECT_EQ(store.get(id)->audio_path, recording.string());
  EXPECT_EQ(store.stats(), (HistoryStats{1, 19, 1000}));
  EXPECT_EQ(store.query_entries(EntryQuery::Newest, 500).size(), 1u);

  ASSERT_TRUE(writer.exec("ROLLBACK"));
  EXPECT_TRUE(store.write_kept());
  EXPECT_EQ(column_of(id, "cleaned_text"), "recognised on retry");
  EXPECT_EQ(column_of(id, "status"), "ok");
  EXPECT_EQ(column_of(id, "audio_path"), recording.string());
}

// ---- A file that cannot be used ---------------------------------------------------------------

struct DamageCase {
  const char* name;
  // Leaves history.db as another program or a failing disk might; the rows the new file starts
  // with (a read-only file still holds the past takes).
  std::int64_t (*damage)(const fs::path& file);
};

std::string file_bytes(const fs::path& path) { return test::read_text(path); }

const DamageCase kDamage[] = {
    {"random_bytes",
     [](const fs::path& file) -> std::int64_t {
       std::mt19937 random(7);
       std::string bytes(4096, '\0');
       for (char& c : bytes) c = static_cast<char>(random());
       test::write_text(file, bytes);
       return 0;
     }},
    {"read_only",
     [](const fs::path& file) -> std::int64_t {
       {
         auto db = Database::open(file.string()).value();
         EXPECT_TRUE(db.exec(std::string(kOlderTable) +
                             "INSERT INTO entries (created_at_unix, kind, cleaned_text) "
                             "VALUES (100, 'dictation', 'from before')"));
       }
       ::chmod(file.c_str(), 0444);
       return 1;
     }},
    {"schema_that_fails",
     [](const fs::path& file) -> std::int64_t {
       auto db = Database::open(file.string()).value();
       EXPECT_TRUE(db.exec("CREATE VIEW entries AS SELECT 1 AS id"));
       return 0;
     }},
    {"folder_in_its_place",
     [](const fs::path& file) -> std::int64_t {
       test::write_text(file / "something.txt", "x");
       return 0;
     }},
};

class HistoryDamageTest : public HistoryTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(HistoryDamageTest, TheFileIsMovedAsideUnderADatedNameAndANewOneStarted) {
  fs::create_directories(home_.data_dir());
  const std::int64_t rows_before = GetParam().damage(db_path());
  const bool is_folder = fs::is_directory(db_path());
  const std::string original = is_folder ? "" : file_bytes(db_path());
  // A recording of the old file's row 7 stays, and no new row may take its name.
  ASSERT_TRUE(audio_store::write_wav(7, std::vector<std::uint8_t>{7, 7, 7}));

  HistoryStore store = open();
  EXPECT_FALSE(store.in_memory());
  const fs::path aside = home_.data_dir() / "history-damaged-2025-12-06-054640.db";
  auto w = warnings();
  ASSERT_EQ(w.size(), 1u) << ::testing::PrintToString(w);
  EXPECT_NE(w[0].find("\"" + db_path().string() + "\" cannot be used ("), std::string::npos)
      << w[0];
  EXPECT_NE(w[0].find("moved it aside to \"" + aside.string() + "\""), std::string::npos) << w[0];
  if (is_folder) {
    EXPECT_TRUE(fs::exists(aside / "something.txt"));
  } else {
    EXPECT_TRUE(file_bytes(aside) == original) << "the past takes may still be rescued from it";
  }

  EXPECT_EQ(store.query_entries(EntryQuery::Newest, 500).size(),
            static_cast<std::size_t>(rows_before));
  std::int64_t id = add(store, kNow, "after the damage");
  EXPECT_EQ(id, 8);
  EXPECT_EQ(column_of(id, "cleaned_text"), "after the damage");
  EXPECT_EQ(audio_store::read_pcm(audio_dir() / "7.wav"), (audio_store::Pcm{7, 7, 7}));
  EXPECT_EQ(mode_of(db_path()), 0600u);

  // The new file is used from now on; the one aside is never touched again.
  { HistoryStore again = open(); }
  EXPECT_EQ(warnings().size(), 1u);
  ::chmod(aside.c_str(), 0600);
}

INSTANTIATE_TEST_SUITE_P(Damage, HistoryDamageTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryTest, TheFileItsJournalsAndTheRecordingsAreTheUsersAlone) {
  const mode_t old_mask = ::umask(0);  // even a process that lets everyone in
  HistoryStore store = open(std::chrono::milliseconds(50));
  std::int64_t id = add(store, kNow, "private");
  const fs::path recording = audio_store::write_wav(id, std::vector<std::uint8_t>(8)).value();
  store.set_audio_path(id, recording);
  Database writer = raw();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  std::int64_t kept = add(store, kNow, "kept");
  ::umask(old_mask);

  EXPECT_EQ(mode_of(home_.data_dir()), 0700u);
  EXPECT_EQ(mode_of(db_path()), 0600u);
  for (const char* journal : {"-wal", "-shm"}) {
    const fs::path file = db_path().string() + journal;
    if (fs::exists(file)) {
      EXPECT_EQ(mode_of(file), 0600u) << journal;
    }
  }
  EXPECT_EQ(mode_of(audio_dir()), 0700u);
  EXPECT_EQ(mode_of(recording), 0600u);
  EXPECT_EQ(mode_of(kept_file(kept).parent_path()), 0700u);
  EXPECT_EQ(mode_of(kept_file(kept)), 0600u);
  ASSERT_TRUE(writer.exec("ROLLBACK"));
}

// Another database of the person's, outside the data directory.
fs::path outside_file(const fs::path& history) {
  return history.parent_path().parent_path() / "other.sqlite";
}

// A link at the file's name or at a journal's is never opened: SQLite would write the history
// into what it points to. It is moved aside as a link; a copy put back open to others is closed to
// them before SQLite makes its journals with the file's mode.
TEST_F(HistoryTest, AtStartLinksAtTheNamesAreMovedAsideAndACopyOpenToOthersIsClosed) {
  const fs::path other = outside_file(db_path());
  const fs::path other_journal = home_.home() / "other-journal";
  fs::create_directories(home_.data_dir());
  {
    auto db = Database::open(other.string()).value();
    ASSERT_TRUE(db.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine')"));
  }
  test::write_text(other_journal, "the person's\n");
  const std::string other_bytes = file_bytes(other);
  fs::create_symlink(other, db_path());
  fs::create_symlink(other_journal, db_path().string() + "-wal");
  {
    HistoryStore store = open();
    EXPECT_FALSE(store.in_memory());
    add(store, kNow, "a take");
  }
  EXPECT_TRUE(file_bytes(other) == other_bytes);
  EXPECT_EQ(file_bytes(other_journal), "the person's\n");
  for (const char* journal : {"-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(fs::exists(other.string() + journal)) << journal;
  }
  std::vector<fs::path> links;
  for (const auto& entry : fs::directory_iterator(home_.data_dir())) {
    if (fs::is_symlink(entry.symlink_status())) links.push_back(fs::read_symlink(entry));
  }
  std::sort(links.begin(), links.end());
  EXPECT_EQ(links, (std::vector<fs::path>{other, other_journal}));
  EXPECT_EQ(rows_in_file(), 1);

  // A copy put back by hand, readable by everyone.
  ASSERT_EQ(::chmod(db_path().c_str(), 0644), 0);
  {
    HistoryStore store = open();
    add(store, kNow, "another take");
  }
  EXPECT_EQ(mode_of(db_path()), 0600u);
  for (const char* journal : {"-wal", "-shm"}) {
    const fs::path file = db_path().string() + journal;
    if (fs::exists(file)) {
      EXPECT_EQ(mode_of(file), 0600u) << journal;
    }
  }
  EXPECT_EQ(rows_in_file(), 2);
}

// A link the person made above the file (their data directory kept elsewhere) is theirs to make:
// only a link at the file's own names is refused.
TEST_F(HistoryTest, ADataDirectoryReachedThroughALinkKeepsItsHistory) {
  const fs::path elsewhere = home_.home() / "data-elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(home_.data_dir().parent_path());
  fs::create_symlink(elsewhere, home_.data_dir());
  {
    HistoryStore store = open();
    EXPECT_FALSE(store.in_memory());
    add(store, kNow, "kept where the person keeps it");
  }
  HistoryStore store = open();
  EXPECT_EQ(store.stats().count, 1);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(elsewhere / "history.db")));
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
}

// A recording or a kept take is read only from a file of its own name, never through a link.
TEST_F(HistoryTest, ARecordingIsNeverReadThroughALink) {
  const fs::path elsewhere = home_.home() / "elsewhere.wav";
  ASSERT_TRUE(audio_store::write_wav_at(elsewhere, std::vector<std::uint8_t>(8, 3)));
  fs::create_directories(audio_dir());
  fs::create_symlink(elsewhere, audio_dir() / "7.wav");
  EXPECT_FALSE(audio_store::read_pcm(audio_dir() / "7.wav"));
  EXPECT_TRUE(audio_store::read_pcm(elsewhere));
}

// The takes the file and its folder both refused live only in memory: their loss at the end is
// said, by id and never by text, before they go.
TEST_F(HistoryTest, TakesKeptInMemoryAloneAreNamedInOneErrorLineWhenTheStoreEnds) {
  {
    HistoryStore store = open(std::chrono::milliseconds(50));
    add(store, kNow - 10, "written");
    // The folder of the kept takes cannot be made, nor the recordings' one.
    std::error_code ec;
    fs::remove_all(home_.data_dir() / "kept-takes", ec);
    test::write_text(home_.data_dir() / "kept-takes", "");
    test::write_text(audio_dir(), "");
    const std::int64_t recorded = add(store, kNow - 5, "written too");
    store.add_recording(recorded, std::vector<std::uint8_t>(3200, 4));
    Database writer = raw();
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
    const std::int64_t kept = add(store, kNow, "the secret words of a kept take");
    EXPECT_EQ(kept, 3);
    EXPECT_TRUE(log_.at_level(log::Level::Error).empty());
  }
  const auto errors = log_.at_level(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].field("takes"), "1");
  EXPECT_EQ(errors[0].field("take_ids"), "3");
  EXPECT_EQ(errors[0].field("recordings"), "1");
  EXPECT_EQ(errors[0].field("recording_ids"), "2");
  for (const auto& event : log_.events()) {
    EXPECT_EQ(event.message.find("secret"), std::string::npos) << event.message;
    for (const auto& [name, value] : event.fields)
      EXPECT_EQ(value.find("secret"), std::string::npos);
  }
}

// Takes kept beside the file outlive the program: nothing is said of them at the end.
TEST_F(HistoryTest, TakesKeptBesideTheFileAreNoLoss) {
  {
    HistoryStore store = open(std::chrono::milliseconds(50));
    Database writer = raw();
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
    add(store, kNow, "kept beside the file");
    EXPECT_TRUE(store.has_kept());
  }
  EXPECT_TRUE(log_.at_level(log::Level::Error).empty());
}

TEST_F(HistoryTest, HomesFiguresAreKeptByTheFileThroughEveryWriteAlsoInAnOlderFile) {
  fs::create_directories(home_.data_dir());
  {
    Database db = raw();
    ASSERT_TRUE(db.exec(std::string(kOlderTable) +
                        "INSERT INTO entries (created_at_unix, kind, cleaned_text, audio_ms, "
                        "char_count) VALUES (100, 'dictation', 'old one', 2000, 7), "
                        "(200, 'dictation', 'old two', 3000, 7)"));
  }
  HistoryStore store = open();
  Database other = raw();
  // The figures counted from every row, as they must read whatever wrote the rows.
  auto counted = [&] {
    auto stmt = other
                    .prepare(
                        "SELECT COUNT(*), COALESCE(SUM(char_count), 0), COALESCE(SUM(audio_ms), "
                        "0) FROM entries WHERE status = 'ok'")
                    .value();
    EXPECT_TRUE(stmt.step().value());
    return HistoryStats{*stmt.column_int64(0), *stmt.column_int64(1), *stmt.column_int64(2)};
  };
  EXPECT_EQ(store.stats(), (HistoryStats{2, 14, 5000})) << "counted once for the older file";
  std::int64_t hello = 0;
  std::int64_t failed = 0;
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"an ok take", [&] { hello = add(store, kNow, "hello"); }},
      {"a failed take", [&] { failed = add(store, kNow, "", EntryStatus::Error); }},
      {"a retry's result",
       [&] { store.update_result(failed, "retried", "en", 7, EntryStatus::Ok); }},
      {"a result that is now empty",
       [&] { store.update_result(hello, "", "en", 0, EntryStatus::Empty); }},
      {"a deletion", [&] { store.delete_entry(2); }},
      {"another program's rows",
       [&] {
         ASSERT_TRUE(other.exec(
             "INSERT INTO entries (created_at_unix, kind, cleaned_text, audio_ms, char_count) "
             "VALUES (300, 'dictation', 'by hand', 500, 7);"
             "UPDATE entries SET audio_ms = audio_ms + 1 WHERE status = 'ok'"));
       }},
      {"pruning", [&] { store.prune(7); }},
  };
  for (const auto& [what, step] : steps) {
    SCOPED_TRACE(what);
    step();
    EXPECT_EQ(store.stats(), counted());
  }
  EXPECT_EQ(store.stats(), (HistoryStats{1, 7, 1001}));

  // Counting them from the rows (for a file without the kept figures) reads the index alone.
  auto plan = other
                  .prepare(
                      "EXPLAIN QUERY PLAN SELECT COUNT(*), COALESCE(SUM(char_count), 0), "
                      "COALESCE(SUM(audio_ms), 0) FROM entries WHERE status = 'ok'")
                  .value();
  std::string steps_taken;
  while (plan.step().value()) steps_taken += plan.column_text(3).value_or("") + "\n";
  EXPECT_NE(steps_taken.find("USING COVERING INDEX idx_entries_status_totals"), std::string::npos)
      << steps_taken;
  EXPECT_TRUE(warnings().empty());
}

TEST_F(HistoryTest, HomesFiguresAreCountedAgainWhenATriggerWasRemovedByHand) {
  {
    HistoryStore store = open();
    add(store, kNow, "first");
  }
  {
    // Rows written while the file did not count them.
    Database other = raw();
    ASSERT_TRUE(other.exec(
        "DROP TRIGGER entry_totals_insert;"
        "INSERT INTO entries (created_at_unix, kind, cleaned_text, audio_ms, char_count) "
        "VALUES (300, 'dictation', 'by hand', 500, 7)"));
  }
  HistoryStore store = open();
  EXPECT_EQ(store.stats(), (HistoryStats{2, 12, 1500}));
  add(store, kNow, "third");
  EXPECT_EQ(store.stats(), (HistoryStats{3, 17, 2500})) << "and counted from there on";
  EXPECT_TRUE(warnings().empty());
}

// ---- A file that goes away while in use -------------------------------------------------------

// The files this process has open that are gone from their folder.
std::vector<std::string> deleted_files_held() {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    if (target.find("history.db") != std::string::npos && target.ends_with(" (deleted)")) {
      out.push_back(target);
    }
  }
  return out;
}

std::string random_bytes(std::size_t n) {
  std::mt19937 random(11);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// `bytes` at `file` as a file of its own, renamed into place as a person's `mv` leaves it.
void put_in_place(const fs::path& file, const std::string& bytes) {
  const fs::path other = file.string() + ".incoming";
  test::write_text(other, bytes);
  fs::rename(other, file);
}

struct GoneCase {
  const char* name;
  // What another program does to history.db while the store has it open; the bytes the file at
  // the path then holds when they are to be kept aside as they were found (empty: nothing aside).
  std::string (*change)(const fs::path& file);
  // The rows the file at the path brings with it, or that come back from the file in use.
  std::size_t rows_brought = 0;
  // A symbolic link stands at the path, to `outside_file`: it is moved aside as a link and what
  // it points to is never written.
  bool link = false;
};

// A link at `file` to `target`, renamed into place as `ln -sf target file.tmp && mv -f` does.
void link_in_place(const fs::path& file, const fs::path& target) {
  const fs::path link = file.string() + ".tmp";
  fs::create_symlink(target, link);
  fs::rename(link, file);
}

const GoneCase kGone[] = {
    {"removed_with_its_journals",
     [](const fs::path& file) {
       for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
       return std::string();
     }},
    {"removed_and_its_journals_left",
     [](const fs::path& file) {
       fs::remove(file);
       return std::string();
     }},
    {"replaced_by_a_backup",
     [](const fs::path& file) {
       const fs::path backup = file.parent_path() / "backup.db";
       {
         auto db = Database::open(backup.string()).value();
         EXPECT_TRUE(db.exec(std::string(kOlderTable) +
                             "INSERT INTO entries (id, created_at_unix, kind, cleaned_text) "
                             "VALUES (1, 100, 'dictation', 'from the backup')"));
       }
       fs::rename(backup, file);
       return std::string();
     },
     1},
    // The takes of the file in use come back from it: the row written before the change too.
    {"replaced_by_something_else",
     [](const fs::path& file) {
       put_in_place(file, "not a database at all\n");
       return std::string("not a database at all\n");
     },
     1},
    {"replaced_by_a_link_to_another_database",
     [](const fs::path& file) {
       {
         auto db = Database::open(outside_file(file).string()).value();
         EXPECT_TRUE(db.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine')"));
       }
       ::chmod(outside_file(file).c_str(), 0644);
       link_in_place(file, outside_file(file));
       return std::string();
     },
     1, true},
    {"replaced_by_a_link_to_a_text_file",
     [](const fs::path& file) {
       test::write_text(outside_file(file), "a text of the person's\n");
       link_in_place(file, outside_file(file));
       return std::string();
     },
     1, true},
    {"overwritten_with_random_bytes",
     [](const fs::path& file) {
       const std::string bytes = random_bytes(8192);
       test::write_text(file, bytes);  // in place: the same file, other bytes
       return bytes;
     }},
};

class HistoryGoneTest : public HistoryTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(HistoryGoneTest, EveryLaterTakeIsWrittenToAFileAtThePathAndOutlastsARestart) {
  const audio_store::Pcm first_pcm(3200, 1);
  const audio_store::Pcm later_pcm(3200, 2);
  std::int64_t first = 0;
  std::int64_t later = 0;
  std::int64_t last = 0;
  std::string found;
  std::string outside;
  mode_t outside_mode = 0;
  {
    HistoryStore store = open();
    first = add(store, kNow - 20, "before");
    store.add_recording(first, first_pcm);
    found = GetParam().change(db_path());
    if (GetParam().link) {
      outside = file_bytes(outside_file(db_path()));
      outside_mode = mode_of(outside_file(db_path()));
    }

    later = add(store, kNow - 10, "after");
    store.add_recording(later, later_pcm);
    last = add(store, kNow, "and after");
    EXPECT_TRUE(deleted_files_held().empty()) << ::testing::PrintToString(deleted_files_held());
    EXPECT_FALSE(store.in_memory());
    EXPECT_FALSE(store.has_kept());
    auto w = warnings();
    ASSERT_EQ(w.size(), 1u) << ::testing::PrintToString(w);
    EXPECT_NE(w[0].find("\"" + db_path().string() + "\""), std::string::npos) << w[0];
  }
  // The ids go on: the recording of the first take keeps its name.
  EXPECT_GT(later, first);
  EXPECT_EQ(audio_store::read_pcm(audio_dir() / (std::to_string(first) + ".wav")), first_pcm);

  HistoryStore store = open();
  EXPECT_FALSE(store.in_memory());
  EXPECT_EQ(rows_in_file(), static_cast<std::int64_t>(GetParam().rows_brought + 2));
  ASSERT_TRUE(store.get(later));
  EXPECT_EQ(store.get(later)->cleaned_text, "after");
  ASSERT_TRUE(store.get(later)->audio_path);
  EXPECT_EQ(audio_store::read_pcm(*store.get(later)->audio_path), later_pcm);
  ASSERT_TRUE(store.get(last));
  EXPECT_EQ(store.get(last)->cleaned_text, "and after");
  EXPECT_EQ(warnings().size(), 1u) << "the new file opens as any other";

  std::vector<fs::path> aside;
  std::vector<fs::path> links;
  for (const auto& entry : fs::directory_iterator(home_.data_dir())) {
    if (entry.path().filename().string().starts_with("history-damaged-")) {
      if (entry.path().extension() == ".db") aside.push_back(entry.path());
    }
    if (entry.path().filename().string().starts_with("history-link-")) links.push_back(entry);
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(db_path())));
  if (GetParam().link) {
    ASSERT_EQ(links.size(), 1u) << ::testing::PrintToString(links);
    EXPECT_EQ(fs::read_symlink(links[0]), outside_file(db_path())) << "moved aside as a link";
    EXPECT_TRUE(file_bytes(outside_file(db_path())) == outside) << "what it points to is untouched";
    for (const char* journal : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(outside_file(db_path()).string() + journal)) << journal;
    }
    EXPECT_EQ(mode_of(outside_file(db_path())), outside_mode);
  } else {
    EXPECT_TRUE(links.empty()) << ::testing::PrintToString(links);
  }
  if (found.empty()) {
    EXPECT_TRUE(aside.empty()) << ::testing::PrintToString(aside);
  } else {
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(file_bytes(aside[0]) == found) << "kept aside as it was found";
  }
}

INSTANTIATE_TEST_SUITE_P(Gone, HistoryGoneTest, ::testing::ValuesIn(kGone),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Recordings their folder refuses ----------------------------------------------------------

struct RefusedCase {
  const char* name;
  // Makes the recordings' folder refuse writes, before the take; gives back what lets it take
  // them again, or nothing when the machine cannot make it refuse.
  std::function<void()> (*refuse)(const fs::path& audio, const fs::path& data);
  // Whether the recording is written at the next start rather than in the same run (a full disk
  // keeps it in memory: nothing can be written beside the file either).
  bool across_restart = false;
};

// Mounts stand until the case's test ends.
std::vector<test::OwnMount>& mounts() {
  static std::vector<test::OwnMount> all;
  return all;
}

std::function<void()> file_in_place_of(const fs::path& audio) {
  const fs::path away = audio.string() + ".away";
  fs::rename(audio, away);
  test::write_text(audio, "in the way");
  return [audio, away] {
    fs::remove(audio);
    fs::rename(away, audio);
  };
}

const RefusedCase kRefused[] = {
    {"a_file_where_the_folder_is",
     [](const fs::path& audio, const fs::path&) { return file_in_place_of(audio); }},
    {"a_file_where_the_folder_is_until_the_next_start",
     [](const fs::path& audio, const fs::path&) { return file_in_place_of(audio); }, true},
    {"a_read_only_folder",
     [](const fs::path& audio, const fs::path&) -> std::function<void()> {
       mounts().push_back(test::OwnMount::read_only(audio));
       if (!mounts().back().ok()) return {};
       return [] { mounts().back().remove(); };
     }},
    {"a_full_disk",
     [](const fs::path&, const fs::path& data) -> std::function<void()> {
       const fs::path filler = test::fill_disk(data);
       return [filler] { fs::remove(filler); };
     }},
};

class HistoryRefusedTest : public HistoryTest, public ::testing::WithParamInterface<RefusedCase> {
 protected:
  // The files of row `id`'s recording, finished or not, in the recordings' folder and beside the
  // kept takes, with their sizes.
  std::vector<std::string> recording_files(std::int64_t id) const {
    std::vector<std::string> out;
    const std::string name = std::to_string(id) + ".wav";
    for (const fs::path& folder : {audio_dir(), home_.data_dir() / "kept-takes"}) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(name)) {
          out.push_back(it->path().lexically_relative(home_.data_dir()).string() + " " +
                        std::to_string(fs::file_size(it->path())));
        }
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(HistoryRefusedTest, TheRecordingWaitsAndIsWrittenWithItsPathOnceTheFolderTakesIt) {
  const bool full_disk = std::string(GetParam().name) == "a_full_disk";
  struct Unmount {
    ~Unmount() { mounts().clear(); }
  } unmount;
  if (full_disk) {
    // A real full disk: the data folder on a 2 MiB disk of its own, filled up below.
    fs::create_directories(home_.data_dir());
    mounts().push_back(test::OwnMount::small_disk(home_.data_dir(), 2 << 20));
    if (!mounts().back().ok()) GTEST_SKIP() << mounts().back().error();
  }
  fs::create_directories(audio_dir());

  const audio_store::Pcm earlier_pcm(32'000, 5);
  const audio_store::Pcm pcm(64'000, 7);
  std::optional<HistoryStore> store = open(std::chrono::milliseconds(50));
  const std::int64_t earlier = add(*store, kNow - 10, "earlier");
  store->add_recording(earlier, earlier_pcm);

  std::function<void()> take_writes_again = GetParam().refuse(audio_dir(), home_.data_dir());
  if (!take_writes_again) GTEST_SKIP() << mounts().back().error();
  const std::int64_t id = add(*store, kNow, "said while the folder refuses");
  store->add_recording(id, pcm);

  const std::string kept = "kept-takes/" + std::to_string(id) + ".wav 64044";
  EXPECT_EQ(recording_files(id), full_disk ? std::vector<std::string>{} : std::vector{kept})
      << "no empty or partial recording";
  EXPECT_TRUE(store->has_kept());
  ASSERT_TRUE(store->get(id));
  EXPECT_EQ(store->get(id)->audio_path, std::nullopt);
  const auto said = log_.messages_starting_with("audio_store: ");
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(warnings());
  EXPECT_NE(said[0].find("the recording of row " + std::to_string(id) + " is kept"),
            std::string::npos)
      << said[0];
  // The turns that find the folder still refusing say nothing more.
  EXPECT_FALSE(store->write_kept());
  EXPECT_FALSE(store->write_kept());
  EXPECT_EQ(log_.messages_starting_with("audio_store: ").size(), 1u);

  take_writes_again();
  if (GetParam().across_restart) {
    store.reset();
    store = open();
  } else {
    EXPECT_TRUE(store->write_kept());
  }
  EXPECT_FALSE(store->has_kept());
  const fs::path path = audio_dir() / (std::to_string(id) + ".wav");
  ASSERT_TRUE(store->get(id));
  EXPECT_EQ(store->get(id)->audio_path, path.string());
  EXPECT_EQ(column_of(id, "audio_path"), path.string());
  EXPECT_EQ(column_of(id, "cleaned_text"), "said while the folder refuses");
  EXPECT_EQ(audio_store::read_pcm(path), pcm);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(recording_files(id),
            std::vector<std::string>{"audio/" + std::to_string(id) + ".wav 64044"});
  EXPECT_EQ(audio_store::read_pcm(audio_dir() / (std::to_string(earlier) + ".wav")), earlier_pcm);
}

INSTANTIATE_TEST_SUITE_P(Refused, HistoryRefusedTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// A kept recording belongs to its row: a row deleted or pruned while it waits takes it along, a
// deletion the file refuses leaves it, and a kept row takes it as any row.
TEST_F(HistoryTest, AKeptRecordingGoesWithItsRowAndReachesAKeptRow) {
  auto kept_recording = [&](std::int64_t id) {
    return home_.data_dir() / "kept-takes" / (std::to_string(id) + ".wav");
  };
  HistoryStore store = open(std::chrono::milliseconds(50));
  const std::int64_t deleted = add(store, kNow, "deleted");
  const std::int64_t pruned = add(store, kNow - 30 * 86'400, "pruned");
  test::write_text(audio_dir(), "in the way");
  store.add_recording(deleted, audio_store::Pcm(100, 1));
  store.add_recording(pruned, audio_store::Pcm(100, 2));
  Database writer = raw();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  const std::int64_t kept_row = add(store, kNow, "kept row");
  store.add_recording(kept_row, audio_store::Pcm(100, 3));
  EXPECT_TRUE(fs::exists(kept_file(kept_row)));
  EXPECT_TRUE(fs::exists(kept_recording(kept_row)));

  EXPECT_FALSE(store.delete_entry(deleted)) << "the file is held";
  EXPECT_TRUE(fs::exists(kept_recording(deleted)));
  ASSERT_TRUE(writer.exec("ROLLBACK"));
  EXPECT_TRUE(store.delete_entry(deleted));
  EXPECT_FALSE(fs::exists(kept_recording(deleted)));
  store.prune(7);
  EXPECT_EQ(store.get(pruned), std::nullopt);

  fs::remove(audio_dir());
  EXPECT_TRUE(store.write_kept());
  EXPECT_FALSE(fs::exists(audio_dir() / (std::to_string(pruned) + ".wav")));
  EXPECT_FALSE(fs::exists(audio_dir() / (std::to_string(deleted) + ".wav")));
  const fs::path path = audio_dir() / (std::to_string(kept_row) + ".wav");
  EXPECT_EQ(column_of(kept_row, "audio_path"), path.string());
  EXPECT_EQ(audio_store::read_pcm(path), audio_store::Pcm(100, 3));
  EXPECT_TRUE(fs::is_empty(home_.data_dir() / "kept-takes"));
}

// ---- Killed while writing ---------------------------------------------------------------------

// The child's part: inserts rows until it is killed, and after each insert that returned tells
// the parent its id and text in one write.
// Runs `body` (which never returns) in a child process with the write end of a pipe whose read
// end the parent keeps in fds[0]; the child's pid, or -1.
pid_t run_in_child(const std::function<void(int)>& body, int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(5);
  }
  ::close(fds[1]);
  return pid;
}

// Runs `body` in a child as run_in_child does, waits for the child to say on its pipe that it
// is ready, and kills it.
void kill_once_it_says_so(const std::function<void(int)>& body) {
  int fds[2];
  const pid_t pid = run_in_child(body, fds);
  ASSERT_GE(pid, 0);
  pollfd ready{fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 20'000), 1) << "the run said nothing";
  ::close(fds[0]);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

[[noreturn]] void write_until_killed(int out, int round) {
  HistoryStore store = HistoryStore::open();
  for (int n = 0;; ++n) {
    NewEntry e;
    e.cleaned_text = "round " + std::to_string(round) + " row " + std::to_string(n);
    e.char_count = static_cast<std::int64_t>(e.cleaned_text.size());
    auto id = store.insert(e);
    if (!id) ::_exit(3);
    const std::string line = std::to_string(*id) + " " + e.cleaned_text + "\n";
    if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
  }
}

TEST_F(HistoryTest, KilledAtRandomMomentsWhileWritingTheFileOpensWithEveryRowThatReturned) {
  { HistoryStore created = open(); }
  std::mt19937 random(20'251'206);
  std::map<std::int64_t, std::string> returned;
  constexpr int kKills = 50;
  for (int round = 0; round < kKills; ++round) {
    int fds[2];
    const pid_t pid = run_in_child([round](int out) { write_until_killed(out, round); }, fds);
    ASSERT_GE(pid, 0);
    std::string said;
    char buf[4096];
    // Mostly while it writes (after its first row returned); every fourth time from its start,
    // so some kills land while it opens the file and recovers its journal.
    if (round % 4 != 0) {
      pollfd ready{fds[0], POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, 20'000), 1) << "the writer wrote nothing";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    ::close(fds[0]);
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
      const auto space = line.find(' ');
      returned[std::stoll(line.substr(0, space))] = line.substr(space + 1);
    }
  }
  ASSERT_FALSE(returned.empty());
  HistoryStore store = open();
  EXPECT_FALSE(store.in_memory());
  EXPECT_TRUE(warnings().empty()) << warnings()[0];
  std::size_t missing = 0;
  for (const auto& [id, text] : returned) {
    auto row = store.get(id);
    if (!row || row->cleaned_text != text) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "of " << returned.size() << " rows whose insert had returned";
}

// A run that records a take into its journal, says so on `out`, and waits to be killed.
[[noreturn]] void record_until_killed(int out, std::size_t bytes) {
  HistoryStore store = HistoryStore::open();
  NewEntry facts;
  facts.kind = EntryKind::Translate;
  facts.source_app = "Text Editor";
  facts.target_lang = "de";
  std::shared_ptr<TakeJournal> journal = store.journal(7, facts);
  if (!journal) ::_exit(3);
  const std::vector<std::uint8_t> pcm(bytes, 0x2a);
  // As the microphone delivers it: a frame at a time.
  for (std::size_t at = 0; at < pcm.size(); at += 3200) {
    journal->append(std::span(pcm).subspan(at, std::min<std::size_t>(3200, pcm.size() - at)));
  }
  if (::write(out, "r", 1) != 1) ::_exit(4);
  for (;;) ::pause();
}

// Killed while a take records, a run leaves its journal; the next start turns it into the take's
// "error" row with its recording, once, and removes it. A journal that holds no audio leaves no
// row.
TEST_F(HistoryTest, ATakeAKilledRunWasRecordingBecomesAnErrorRowWithItsRecording) {
  const struct {
    const char* name;
    std::size_t bytes;
  } cases[] = {{"two seconds captured", 64'000}, {"nothing captured yet", 0}};
  std::int64_t rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(
        kill_once_it_says_so([&c](int out) { record_until_killed(out, c.bytes); }));

    {
      HistoryStore store = open();
      if (c.bytes > 0) ++rows;
      const auto all = store.query_entries(EntryQuery::Newest, 10);
      ASSERT_EQ(static_cast<std::int64_t>(all.size()), rows);
      if (c.bytes > 0) {
        const HistoryEntry& take = all.front();
        EXPECT_EQ(take.status, EntryStatus::Error);
        EXPECT_EQ(take.kind, EntryKind::Translate);
        EXPECT_EQ(take.source_app, "Text Editor");
        EXPECT_EQ(take.target_lang, "de");
        EXPECT_EQ(take.cleaned_text, "");
        EXPECT_EQ(take.audio_ms, 2000);
        ASSERT_TRUE(take.audio_path.has_value());
        auto pcm = audio_store::read_pcm(*take.audio_path);
        ASSERT_TRUE(pcm.has_value());
        EXPECT_EQ(pcm->size(), c.bytes);
      }
      EXPECT_FALSE(store.has_kept());
    }
    std::size_t left = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home_.data_dir() / "kept-takes", ec)) {
      left += entry.path().filename().string().starts_with("live-") ? 1 : 0;
    }
    EXPECT_EQ(left, 0u) << "the journal is gone";
    // Opened again: nothing is written twice.
    HistoryStore again = open();
    EXPECT_EQ(static_cast<std::int64_t>(again.query_entries(EntryQuery::Newest, 10).size()), rows);
  }
  EXPECT_TRUE(warnings().empty()) << warnings()[0];
}

// A run that records a take into its journal, writes the take's own row (and, with `recorded`,
// its recording) as the controller does, says so on `out`, and waits to be killed before the
// journal goes.
[[noreturn]] void write_row_until_killed(int out, bool recorded) {
  HistoryStore store = HistoryStore::open();
  std::shared_ptr<TakeJournal> journal = store.journal(3, NewEntry{});
  if (!journal) ::_exit(3);
  const std::vector<std::uint8_t> pcm(48'000, 0x17);
  journal->append(pcm);
  NewEntry row;
  row.cleaned_text = "Buy milk.";
  row.char_count = 9;
  auto id = store.insert(row);
  if (!id) ::_exit(4);
  journal->row_written(*id);
  if (recorded) store.add_recording(*id, pcm);
  if (::write(out, "r", 1) != 1) ::_exit(5);
  for (;;) ::pause();
}

// Killed after the take's row went into the file but before its journal went (its recording
// not yet written, or written): the next start gives the journal's audio to that row when it
// has no recording, and makes no second row of the take either way.
TEST_F(HistoryTest, AKillAfterATakesRowGivesItsJournalToThatRowNotToANewOne) {
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "its recording written" : "its recording not yet written");
    fs::remove_all(home_.data_dir());
    ASSERT_NO_FATAL_FAILURE(
        kill_once_it_says_so([recorded](int out) { write_row_until_killed(out, recorded); }));

    {
      HistoryStore store = open();
      const auto all = store.query_entries(EntryQuery::Newest, 10);
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0].status, EntryStatus::Ok);
      EXPECT_EQ(all[0].cleaned_text, "Buy milk.");
      ASSERT_TRUE(all[0].audio_path.has_value());
      EXPECT_EQ(audio_store::read_pcm(*all[0].audio_path), audio_store::Pcm(48'000, 0x17));
      EXPECT_FALSE(store.has_kept());
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home_.data_dir() / "kept-takes", ec)) {
      ADD_FAILURE() << "left behind: " << entry.path();
    }
    HistoryStore again = open();
    EXPECT_EQ(again.query_entries(EntryQuery::Newest, 10).size(), 1u) << "nothing written twice";
  }
  EXPECT_TRUE(warnings().empty()) << warnings()[0];
}

// Dropped once the take's row is written, the journal leaves nothing for the next start.
TEST_F(HistoryTest, AJournalDroppedAfterItsRowLeavesNothingBehind) {
  {
    HistoryStore store = open();
    std::shared_ptr<TakeJournal> journal = store.journal(1, NewEntry{});
    ASSERT_NE(journal, nullptr);
    const std::vector<std::uint8_t> pcm(32'000, 0x11);
    journal->append(pcm);
    NewEntry row;
    row.cleaned_text = "Buy milk.";
    auto id = store.insert(row);
    ASSERT_TRUE(id.has_value());
    store.add_recording(*id, pcm);
  }
  HistoryStore store = open();
  const auto all = store.query_entries(EntryQuery::Newest, 10);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].cleaned_text, "Buy milk.");
}

// A data directory moved whole (as a desktop's start-up moves an older version's folder): the
// rows that named their recordings in the old place name them where they are now; a row whose
// file is still where it was, or has no file of its name here, keeps its path.
TEST_F(HistoryTest, RecordingsFollowAMovedDataDirectory) {
  const audio_store::Pcm pcm(3200, 3);
  std::int64_t moved = 0;
  std::int64_t elsewhere = 0;
  std::int64_t gone = 0;
  const fs::path outside = home_.root() / "kept-by-the-person" / "audio" / "9.wav";
  {
    HistoryStore store = open();
    moved = add(store, kNow - 30, "moved");
    store.add_recording(moved, pcm);
    elsewhere = add(store, kNow - 20, "elsewhere");
    fs::create_directories(outside.parent_path());
    test::write_text(outside, "RIFF");
    store.set_audio_path(elsewhere, outside);
    gone = add(store, kNow - 10, "gone");
    store.set_audio_path(gone, home_.root() / "old" / "audio" / "404.wav");
  }
  const fs::path before = home_.data_dir();
  const fs::path new_home = home_.root() / "new-home";
  fs::create_directories(new_home / "Library");
  fs::rename(before.parent_path(), new_home / "Library" / "Application Support");
  env_.set("HOME", new_home.string());
  const fs::path audio = new_home / "Library" / "Application Support" / "talvo-quorl" / "audio";

  HistoryStore store = open();
  ASSERT_FALSE(store.in_memory());
  ASSERT_TRUE(store.get(moved));
  EXPECT_EQ(store.get(moved)->audio_path, (audio / (std::to_string(moved) + ".wav")).string());
  EXPECT_EQ(audio_store::read_pcm(*store.get(moved)->audio_path), pcm);
  EXPECT_EQ(store.get(elsewhere)->audio_path, outside.string());
  EXPECT_EQ(store.get(gone)->audio_path, (home_.root() / "old" / "audio" / "404.wav").string());
  EXPECT_EQ(log_.messages_starting_with("history: recordings found again").size(), 1u);
}

}  // namespace
}  // namespace tq::history

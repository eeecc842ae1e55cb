// The data folder as a person's machine leaves it: another program reading or holding the
// history while a take ends, a history file that is damaged or read-only before the first start,
// and what other users of the machine can see. Every take keeps its row and its recording.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "base/sqlite.h"
#include "e2e/e2e_fixture.h"

namespace tq::e2e {
namespace {

namespace fs = std::filesystem;
using base::sqlite::Database;

const std::string kLocalMine = "the person's own copied words";

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A second connection to the program's history, as a person's sqlite3 or a backup tool holds it.
Database other_program(const fs::path& file) {
  auto db = Database::open(file.string());
  EXPECT_TRUE(db) << db.error();
  return std::move(db).value();
}

// A person's sqlite3 in a shell of its own, reading the program's history: another process,
// whose locks (unlike those of a second connection in the test) are its own. It reads what it is
// given on a pipe, so it holds a transaction for as long as the test leaves it open.
class ReaderInAShell {
 public:
  ReaderInAShell(const fs::path& file, const fs::path& pipe) : pipe_(pipe) {
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
    shell_ = std::make_unique<test::ChildProcess>(
        "/bin/sh", std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}},
        std::vector<std::string>{"-c", "exec sqlite3 \"$1\" < \"$2\"", "sh", file.string(),
                                 pipe.string()});
    // Opens once the shell has opened its end.
    fd_ = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~ReaderInAShell() { finish(); }

  void say(const std::string& sql) {
    const std::string line = sql + "\n";
    EXPECT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  bool wait_for_output(const std::string& needle) { return shell_->wait_for_output(needle, 20s); }
  // Ends its input: sqlite3 closes the database and exits.
  void finish() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (shell_) {
      EXPECT_TRUE(shell_->wait_exit(20s).has_value()) << "sqlite3 did not end";
    }
    shell_.reset();
    ::unlink(pipe_.c_str());
  }

 private:
  fs::path pipe_;
  std::unique_ptr<test::ChildProcess> shell_;
  int fd_ = -1;
};

// One plain `sqlite3 <file> <sql>` run to its end; its output.
std::string sqlite3_once(const fs::path& file, const std::string& sql) {
  test::ChildProcess run("/usr/bin/sqlite3", {{"PATH", "/usr/bin:/bin"}}, {file.string(), sql});
  EXPECT_TRUE(run.wait_exit(20s).has_value()) << "sqlite3 did not end";
  return run.output();
}

// How many files of `suffix` whose names start with `prefix` stand in `folder`.
std::size_t files_in(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(suffix)) ++n;
  }
  return n;
}
std::size_t recordings_in(const fs::path& data) { return files_in(data / "audio", "", ".wav"); }
// The journals of live takes, which go once a take's row and recording are written.
std::size_t live_journals_in(const fs::path& data) {
  return files_in(data / "kept-takes", "live-", ".pcm");
}

// The files the damaged history was moved aside to.
std::vector<fs::path> moved_aside(const fs::path& data) {
  std::vector<fs::path> out;
  static const std::regex kName(R"(history-damaged-\d{4}-\d\d-\d\d-\d{6}(-\d+)?\.db)");
  for (const auto& entry : fs::directory_iterator(data)) {
    if (std::regex_match(entry.path().filename().string(), kName)) out.push_back(entry.path());
  }
  return out;
}

class LocalData : public E2eTest {
 protected:
  // Waits for the history file to hold `rows` rows, the last one with a recording, and expects
  // that one to be a successful take of `text` whose recording is there.
  void expect_last_take_with_its_recording(std::size_t rows, const std::string& text) {
    ASSERT_TRUE(wait_until([&] {
      auto all = history();
      return all.size() == rows && all.back().audio_path.has_value();
    })) << log_text();
    const HistoryRow take = history().back();
    EXPECT_EQ(take.status, "ok");
    EXPECT_EQ(take.cleaned_text, text);
    EXPECT_TRUE(fs::exists(*take.audio_path)) << *take.audio_path;
  }

  // One take more, pasted after what the editor holds.
  void speak_into_the_editor() {
    speak();
    EXPECT_TRUE(wait_until([&] { return field().ends_with(kSpoken); })) << field();
    EXPECT_TRUE(wait_until([&] { return pasteboard() == kLocalMine; }));
  }

  // Before the first start, `damage` leaves history.db as a failing disk or another program
  // might; the first take must still leave its row and recording (after the `carried_over` rows
  // of the old file), and the old bytes stay beside it.
  void dictate_after(const std::function<void(const fs::path&)>& damage, std::size_t carried_over) {
    const fs::path data = home_.data_dir();
    const fs::path file = data / "history.db";
    fs::create_directories(data);
    damage(file);
    const std::string original = test::read_text(file);

    ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
    copy_as_the_person(kLocalMine);
    focus_editor();
    speak();
    expect_pasted(kSpoken, kLocalMine);
    ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(carried_over + 1, kSpoken));

    const auto aside = moved_aside(data);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(test::read_text(aside[0]) == original) << "the original bytes are kept aside";
    EXPECT_EQ(log_count("WARN talvo_quorl_client::history: history: \"" + file.string() +
                        "\" cannot be used ("),
              1u)
        << log_text();
    EXPECT_EQ(log_count("moved it aside to \"" + aside[0].string() + "\""), 1u);
    EXPECT_EQ(log_count("using in-memory"), 0u);
  }
};

TEST_F(LocalData, AReaderHoldingTheHistoryWhileATakeEndsCostsTheTakeNothing) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person(kLocalMine);
  focus_editor();
  const fs::path file = home_.data_dir() / "history.db";
  Database reader = other_program(file);
  ASSERT_TRUE(reader.exec("BEGIN"));
  {
    auto count = reader.prepare("SELECT COUNT(*) FROM entries").value();
    ASSERT_TRUE(count.step().value());  // the read transaction holds from here
  }
  speak();
  expect_pasted(kSpoken, kLocalMine);
  // Held until the take is saved: its recording is written after its row, and its journal goes
  // once both are.
  EXPECT_TRUE(wait_until([&] {
    return recordings_in(home_.data_dir()) == 1 && live_journals_in(home_.data_dir()) == 0;
  })) << log_text();
  ASSERT_TRUE(reader.exec("COMMIT"));

  ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(1, kSpoken));
  EXPECT_EQ(log_count("history: insert failed"), 0u) << log_text();
}

TEST_F(LocalData, ReadersInOtherProcessesLeaveEveryLaterTakeInTheFileAcrossAKill) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person(kLocalMine);
  focus_editor();
  const fs::path file = home_.data_dir() / "history.db";
  speak_into_the_editor();
  ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(1, kSpoken));

  // A read transaction held in another process while the next take is saved.
  {
    ReaderInAShell reader(file, home_.tmp() / "reader-input");
    reader.say("BEGIN; SELECT 'held ' || COUNT(*) FROM entries;");
    ASSERT_TRUE(reader.wait_for_output("held 1"));
    speak_into_the_editor();
    ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(2, kSpoken));
    reader.say("COMMIT;");
  }
  // Its close may not take the journal from under the program.
  EXPECT_TRUE(fs::exists(file.string() + "-wal"));
  speak_into_the_editor();
  ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(3, kSpoken));

  // A plain read between two takes, as scripts/run does.
  EXPECT_NE(sqlite3_once(file, "SELECT 'rows ' || COUNT(*) FROM entries").find("rows 3"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(file.string() + "-wal"));
  speak_into_the_editor();
  ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(4, kSpoken));

  // Nothing of it lives only in the program: a kill, and the next start has every take.
  program_->send_signal(SIGKILL);
  ASSERT_TRUE(program_->wait_exit(20s).has_value());
  earlier_output_ += program_->output();
  program_.reset();
  ASSERT_NO_FATAL_FAILURE(launch());
  const auto rows = history();
  ASSERT_EQ(rows.size(), 4u) << log_text();
  for (const HistoryRow& row : rows) {
    EXPECT_EQ(row.status, "ok");
    ASSERT_TRUE(row.audio_path.has_value()) << row.id;
    EXPECT_TRUE(fs::exists(*row.audio_path)) << *row.audio_path;
  }
}

TEST_F(LocalData, AFailedTakeTheHeldHistoryRefusesIsKeptRetriedAndWrittenAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person(kLocalMine);
  focus_editor();
  Database writer = other_program(home_.data_dir() / "history.db");

  // Held beyond the program's wait while a take fails: the take is kept with its recording.
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  push_error_at(peers::Trigger::Stop, "server_error", "the model is resting");
  speak();
  ASSERT_TRUE(wait_for_log("row 1 is kept beside the file", 30s)) << log_text();
  EXPECT_TRUE(history().empty());

  // The capsule's retry replays the kept recording, as for any stored take.
  stream_.push_script(peers::Script{peers::Upgrade::Accept, {}, {}});
  const std::size_t replay = stream_.connections().size();
  ASSERT_TRUE(wait_until([&] { return click("capsule-error-retry"); })) << log_text();
  ASSERT_TRUE(wait_for_stop(replay));
  EXPECT_GT(stream_.connections()[replay].binary_sizes().size(), 0u) << "its recording replayed";
  stream_.act(replay, {peers::Action::text(peers::msg::final_result(kSpoken, "en"))});
  expect_pasted(kSpoken, kLocalMine);

  // The program ends while the file is still held; the next start writes the take as retried.
  stop();
  ASSERT_TRUE(writer.exec("ROLLBACK"));
  EXPECT_TRUE(history().empty());
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(1, kSpoken));
  EXPECT_EQ(log_count("is kept beside the file"), 1u) << "said once";
}

TEST_F(LocalData, ATakeKeptAcrossARestartShowsInHistoryAndIsWrittenOnceTheFileIsLetGo) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person(kLocalMine);
  focus_editor();
  Database writer = other_program(home_.data_dir() / "history.db");
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  speak();
  expect_pasted(kSpoken, kLocalMine);
  ASSERT_TRUE(wait_for_log("row 1 is kept beside the file", 30s)) << log_text();

  // Next day, the other program still holds the file: the History page shows the take.
  stop();
  ASSERT_NO_FATAL_FAILURE(launch());
  grant_permissions();
  ASSERT_TRUE(wait_until([&] { return click("nav-history"); })) << log_text();
  ASSERT_TRUE(wait_until([&] { return click("copy-1"); })) << "the kept take is not in History";
  EXPECT_TRUE(wait_until([&] { return pasteboard() == kSpoken; }));
  EXPECT_TRUE(history().empty());

  ASSERT_TRUE(writer.exec("ROLLBACK"));
  ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(1, kSpoken));
  // Said just after the rows reach the file.
  ASSERT_TRUE(wait_for_log("history: kept takes written")) << log_text();
  EXPECT_EQ(log_count("history: kept takes written"), 1u) << log_text();
}

TEST_F(LocalData, AHistoryRemovedBetweenTwoTakesKeepsTheSecondTakeAcrossARestart) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person(kLocalMine);
  focus_editor();
  speak();
  expect_pasted(kSpoken, kLocalMine);
  ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(1, kSpoken));
  const fs::path file = home_.data_dir() / "history.db";
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);

  speak();
  expect_pasted(kSpoken, kLocalMine);
  ASSERT_TRUE(wait_for_log("was removed while in use; started a new one")) << log_text();
  ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(1, kSpoken));
  const HistoryRow second = history().back();
  EXPECT_EQ(second.id, 2) << "a new id: the first take's recording keeps its name";

  stop();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(1, kSpoken));
  EXPECT_EQ(history().back().id, 2);
  EXPECT_EQ(log_count("was removed while in use"), 1u) << log_text();
}

TEST_F(LocalData, ARecordingTheAudioFolderRefusesWaitsAndIsWrittenOnceItTakesWrites) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person(kLocalMine);
  focus_editor();
  // A file where the folder belongs refuses every write, also root's.
  const fs::path audio = home_.data_dir() / "audio";
  fs::remove_all(audio);
  test::write_text(audio, "in the way");
  speak();
  expect_pasted(kSpoken, kLocalMine);
  ASSERT_TRUE(wait_for_log("the recording of row 1 is kept in", 30s)) << log_text();
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; })) << log_text();
  EXPECT_EQ(history().back().audio_path, std::nullopt);
  EXPECT_TRUE(fs::exists(home_.data_dir() / "kept-takes" / "1.wav"));

  fs::remove(audio);
  ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(1, kSpoken));
  EXPECT_EQ(history().back().audio_path, (audio / "1.wav").string());
  EXPECT_FALSE(fs::exists(home_.data_dir() / "kept-takes" / "1.wav"));
  EXPECT_TRUE(wait_for_log("history: kept recordings written")) << log_text();
}

TEST_F(LocalData, AHistoryOfRandomBytesBeforeTheFirstStartIsMovedAsideAndTheTakeKept) {
  dictate_after(
      [](const fs::path& file) {
        std::mt19937 random(22);
        std::string bytes(8192, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        test::write_text(file, bytes);
      },
      0);
}

TEST_F(LocalData, AReadOnlyHistoryBeforeTheFirstStartIsMovedAsideAndItsTakesCarriedOver) {
  dictate_after(
      [](const fs::path& file) {
        {
          Database db = other_program(file);
          ASSERT_TRUE(db.exec(
              "CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "created_at_unix INTEGER NOT NULL, kind TEXT NOT NULL, cleaned_text TEXT NOT NULL, "
              "lang TEXT NOT NULL DEFAULT '', source_app TEXT, "
              "audio_ms INTEGER NOT NULL DEFAULT 0, char_count INTEGER NOT NULL DEFAULT 0);"
              "INSERT INTO entries (created_at_unix, kind, cleaned_text) "
              "VALUES (1700000000, 'dictation', 'from an earlier year')"));
        }
        ::chmod(file.c_str(), 0444);
      },
      1);
  EXPECT_EQ(history()[0].cleaned_text, "from an earlier year");
}

TEST_F(LocalData, AfterASignInAndADictationNothingInTheDataOrLogFolderIsOpenToOthers) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  copy_as_the_person(kLocalMine);
  focus_editor();
  speak();
  expect_pasted(kSpoken, kLocalMine);
  ASSERT_NO_FATAL_FAILURE(expect_last_take_with_its_recording(1, kSpoken));

  const fs::path data = home_.data_dir();
  const fs::path logs = home_.log_file().parent_path();
  for (const fs::path& expected :
       {data / "config.json", data / "history.db", data / "audio", home_.log_file()}) {
    EXPECT_TRUE(fs::exists(expected)) << expected;
  }
  std::size_t seen = 0;
  for (const fs::path& root : {data, logs}) {
    EXPECT_EQ(mode_of(root), 0700u) << root;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      ++seen;
      const mode_t mode = mode_of(entry.path());
      if (fs::is_directory(entry.symlink_status())) {
        EXPECT_EQ(mode, 0700u) << entry.path();
      } else {
        EXPECT_EQ(mode, 0600u) << entry.path();
      }
    }
  }
  EXPECT_GE(seen, 5u);
}

}  // namespace
}  // namespace tq::e2e

// The program's own files as another program leaves them while it runs, or before it starts: a
// link put at the history's name is never followed into what it points to, takes that only
// memory holds at quit are named in the log, and a settings file that is not text is said. The
// real program on the end-to-end road.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/sqlite.h"
#include "e2e/e2e_fixture.h"
#include "support/temp_home.h"

namespace tq::e2e {
namespace {

namespace fs = std::filesystem;
using base::sqlite::Database;

const std::string kMine = "the person's own copied words";

std::string bytes_of(const fs::path& file) {
  auto read = base::read_file(file);
  return read ? read.value() : std::string();
}

// Every folder and file below `root` the program made that others may open, links left out.
std::vector<std::string> open_to_others(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if ((st.st_mode & 077) != 0) out.push_back(it->path().string());
  }
  return out;
}

class LocalFiles : public E2eTest {
 protected:
  void dictate_into_the_editor() {
    copy_as_the_person(kMine);
    focus_editor();
    speak();
    expect_pasted(kSpoken, kMine);
  }
};

// `ln -sf ~/other.sqlite history.db.tmp && mv -f history.db.tmp history.db` while the program
// runs: the other database is never written, the link goes aside as a link, and the takes, the
// earlier one and the next, are in the history.
TEST_F(LocalFiles, AHistoryReplacedByALinkToAnotherDatabaseLeavesThatDatabaseUntouched) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard()) << log_text();
  ASSERT_NO_FATAL_FAILURE(dictate_into_the_editor());
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; })) << log_text();

  const fs::path history_file = home_.data_dir() / "history.db";
  const fs::path other = home_.home() / "other.sqlite";
  {
    auto db = Database::open(other.string()).value();
    ASSERT_TRUE(db.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine')"));
  }
  ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
  const std::string other_bytes = bytes_of(other);
  const fs::path incoming = history_file.string() + ".tmp";
  fs::create_symlink(other, incoming);
  fs::rename(incoming, history_file);

  ASSERT_NO_FATAL_FAILURE(dictate_into_the_editor());
  ASSERT_TRUE(wait_until([&] {
    return fs::is_regular_file(fs::symlink_status(history_file)) && history().size() == 2;
  })) << log_text();
  const auto check = [&] {
    EXPECT_TRUE(bytes_of(other) == other_bytes) << "the other database was written";
    for (const char* journal : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(other.string() + journal)) << journal;
    }
    struct stat st {};
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::vector<fs::path> links;
    for (const auto& entry : fs::directory_iterator(home_.data_dir())) {
      if (fs::is_symlink(entry.symlink_status())) links.push_back(entry.path());
    }
    ASSERT_EQ(links.size(), 1u) << ::testing::PrintToString(links);
    EXPECT_TRUE(links[0].filename().string().starts_with("history-link-")) << links[0];
    EXPECT_EQ(fs::read_symlink(links[0]), other);
    for (const auto& row : history()) EXPECT_EQ(row.cleaned_text, kSpoken);
    EXPECT_TRUE(open_to_others(home_.data_dir()).empty())
        << ::testing::PrintToString(open_to_others(home_.data_dir()));
  };
  check();
  EXPECT_EQ(log_count("writing to the new file"), 0u) << log_text();
  EXPECT_EQ(log_count("a symbolic link"), 1u) << log_text();

  // And after a restart it opens its own file: nothing is moved aside again, and the link aside
  // is still the one it was. (Without a Secret Service the sign-in lasts one run, so the restart
  // takes no dictation.)
  const std::size_t starts = log_count("command pump: first turn");
  const std::size_t moved = log_count("cannot be used");
  stop();
  launch();
  ASSERT_TRUE(wait_until([&] { return log_count("command pump: first turn") > starts; }))
      << log_text();
  ASSERT_TRUE(wait_until([&] { return history().size() == 2; })) << log_text();
  check();
  EXPECT_EQ(log_count("cannot be used"), moved) << log_text();
}

// The same link already there when the program starts: the history is never opened through it.
TEST_F(LocalFiles, AHistoryThatIsALinkAtStartIsMovedAsideAndWhatItPointsToIsUntouched) {
  const fs::path history_file = home_.data_dir() / "history.db";
  const fs::path other = home_.home() / "other.sqlite";
  {
    auto db = Database::open(other.string()).value();
    ASSERT_TRUE(db.exec("CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine')"));
  }
  const std::string other_bytes = bytes_of(other);
  fs::create_directories(home_.data_dir());
  fs::create_symlink(other, history_file);
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(wait_for_log("history-link-")) << log_text();
  stop();
  EXPECT_TRUE(bytes_of(other) == other_bytes) << "the other database was written";
  for (const char* journal : {"-wal", "-shm", "-journal"}) {
    EXPECT_FALSE(fs::exists(other.string() + journal)) << journal;
  }
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(history_file)));
  std::vector<fs::path> links;
  for (const auto& entry : fs::directory_iterator(home_.data_dir())) {
    if (fs::is_symlink(entry.symlink_status())) links.push_back(fs::read_symlink(entry.path()));
  }
  EXPECT_EQ(links, std::vector<fs::path>{other});
  EXPECT_TRUE(open_to_others(home_.data_dir()).empty())
      << ::testing::PrintToString(open_to_others(home_.data_dir()));
}

// The history held by another program and no folder for the kept takes (a full disk): the take
// lives in memory alone, and quitting names it in an ERROR line, by id, never by its text.
TEST_F(LocalFiles, ATakeOnlyMemoryHoldsAtQuitIsNamedInAnErrorLine) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard()) << log_text();
  const fs::path kept = home_.data_dir() / "kept-takes";
  std::error_code ec;
  fs::remove_all(kept, ec);
  test::write_text(kept, "");
  auto writer = Database::open((home_.data_dir() / "history.db").string()).value();
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE"));
  ASSERT_NO_FATAL_FAILURE(dictate_into_the_editor());
  ASSERT_TRUE(wait_for_log("is kept until quit", 30s)) << log_text();
  EXPECT_EQ(log_count("ERROR"), 0u) << log_text();
  stop();
  const std::string log = log_text();
  const auto at = log.find("history: takes the file and its folder did not take are lost");
  ASSERT_NE(at, std::string::npos) << log;
  const std::size_t start = log.rfind('\n', at) + 1;
  const std::string line = log.substr(start, log.find('\n', at) - start);
  EXPECT_NE(line.find("ERROR"), std::string::npos) << line;
  EXPECT_NE(line.find("takes=1"), std::string::npos) << line;
  EXPECT_NE(line.find("take_ids=\""), std::string::npos) << line;
  EXPECT_EQ(line.find(kSpoken), std::string::npos) << line;
  ASSERT_TRUE(writer.exec("ROLLBACK"));
}

// A settings file that is not UTF-8 text is passed over with the warning every other unreadable
// one gives, and the program starts with the defaults.
TEST_F(LocalFiles, ASettingsFileThatIsNotUtf8IsSaidAndPassedOver) {
  const fs::path file = home_.data_dir() / "config.json";
  test::write_text(file, "{\"onboarded\": true, \"theme\": \"\xFF\"}");
  ASSERT_NO_FATAL_FAILURE(launch());
  EXPECT_TRUE(
      wait_for_log("not reading \"" + file.string() + "\": not valid UTF-8; it counts as missing"))
      << log_text();
}

}  // namespace
}  // namespace tq::e2e

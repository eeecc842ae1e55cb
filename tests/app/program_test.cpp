// Starts the real talvo-quorl executable, each run with its own HOME, TMPDIR, runtime folder and
// the offscreen platform, and reads what it logs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr auto kLimit = 20s;
const std::string kSecondInstance =
    "another Talvo Quorl instance is already running; exiting this one";
// Written once the launch callback has run and the controller took its first command (a debug
// line, which the tests' log filter lets through).
const std::string kRunning = "command pump: first turn";

class ProgramTest : public ::testing::Test {
 protected:
  test::TempHome home_;
  std::map<std::string, std::string> env() const {
    auto env =
        test::program_env(home_.home().string(), home_.tmp().string(), home_.runtime().string());
    env["TALVO_QUORL_LOG"] = "info,talvo_quorl_client::hud=debug,talvo_quorl_client::windows=debug";
    return env;
  }
  std::unique_ptr<ChildProcess> start() {
    return std::make_unique<ChildProcess>(TQ_EXE_PATH, env());
  }
};

TEST_F(ProgramTest, SecondInstanceLogsTheLineAndExitsZero) {
  auto first = start();
  ASSERT_TRUE(first->wait_for_output(kRunning, kLimit)) << first->output();
  auto second = start();
  auto status = second->wait_exit(kLimit);
  ASSERT_TRUE(status) << second->output();
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(second->output().find(" WARN talvo_quorl: " + kSecondInstance), std::string::npos)
      << second->output();
  EXPECT_EQ(second->output().find(kRunning), std::string::npos);
  std::string log = test::read_text(home_.log_file());
  EXPECT_NE(log.find(" WARN talvo_quorl: " + kSecondInstance + "\n"), std::string::npos);
}

TEST_F(ProgramTest, AnOlderVersionsLockAloneAlsoStopsUs) {
  base::UniqueFd held(
      ::open((home_.own_tmp() / "talvo-client.lock").c_str(), O_RDWR | O_CREAT, 0666));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  auto program = start();
  auto status = program->wait_exit(kLimit);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(test::read_text(home_.log_file()).find(kSecondInstance), std::string::npos);
}

TEST_F(ProgramTest, SigtermEndsItByTheSignalAndReleasesTheLocks) {
  auto first = start();
  ASSERT_TRUE(first->wait_for_output(kRunning, kLimit)) << first->output();
  first->send_signal(SIGTERM);
  auto status = first->wait_exit(kLimit);
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFSIGNALED(*status)) << first->output();
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);

  auto next = start();
  EXPECT_TRUE(next->wait_for_output(kRunning, kLimit)) << next->output();
  EXPECT_EQ(next->output().find(kSecondInstance), std::string::npos);
}

// A start killed in its first seconds leaves the word segmenter's unpacked dictionaries (some
// 12 MB) in the temporary folder, and a history kept in memory its recordings; the next start
// removes them, but never a folder another program sharing the folder still holds.
TEST_F(ProgramTest, AStartRemovesTheFoldersEarlierRunsLeftButNotOneInUse) {
  namespace fs = std::filesystem;
  auto segmenter_folders = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(home_.tmp())) {
      if (e.path().filename().string().starts_with("talvo-quorl-segmenter-")) {
        out.push_back(e.path());
      }
    }
    return out;
  };
  std::vector<fs::path> left;
  {
    // The folder lives only while the dictionaries load: the test hears of its making from the
    // file system, so it neither misses it nor takes a processor from the program looking.
    const base::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), home_.tmp().c_str(), IN_CREATE | IN_ONLYDIR), 0);
    auto killed = start();
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while ((left = segmenter_folders()).empty() && std::chrono::steady_clock::now() < give_up) {
      pollfd made{watch.get(), POLLIN, 0};
      ::poll(&made, 1, 1000);
      char events[4096];
      while (::read(watch.get(), events, sizeof events) > 0) {
      }
    }
    ASSERT_FALSE(left.empty()) << killed->output();
    killed->send_signal(SIGKILL);
    ASSERT_TRUE(killed->wait_exit(kLimit));
  }
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(fs::exists(left[0]));
  // An older version's, without a lock file, and one another program holds.
  const fs::path older = home_.tmp() / "talvo-quorl-recordings-Old123";
  fs::create_directory(older);
  test::write_text(older / "1.wav", "RIFF");
  const fs::path in_use = home_.tmp() / "talvo-quorl-recordings-InUse1";
  fs::create_directory(in_use);
  test::write_text(in_use / "1.wav", "RIFF");
  base::UniqueFd holder(::open((in_use / "in-use.lock").c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

  auto next = start();
  ASSERT_TRUE(next->wait_for_output(kRunning, kLimit)) << next->output();
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(in_use / "1.wav"));
  const std::string log = test::read_text(home_.log_file());
  std::smatch line;
  ASSERT_TRUE(std::regex_search(
      log, line,
      std::regex(" INFO talvo_quorl: removed folders an earlier run left in the temporary folder "
                 "folders=\"?([^\"\n]*)\"?\n")))
      << log;
  EXPECT_NE(line[1].str().find(left[0].filename().string()), std::string::npos) << line[0];
  EXPECT_NE(line[1].str().find(older.filename().string()), std::string::npos) << line[0];
  EXPECT_EQ(line[1].str().find(in_use.filename().string()), std::string::npos) << line[0];
}

TEST_F(ProgramTest, LogFileLinesFollowTheFormatWithoutColour) {
  auto env_with_colour = env();
  env_with_colour.erase("NO_COLOR");  // colours on standard error, never in the file
  ChildProcess program(TQ_EXE_PATH, env_with_colour);
  ASSERT_TRUE(program.wait_for_output(kRunning, kLimit)) << program.output();
  EXPECT_NE(program.output().find("\x1b["), std::string::npos);
  program.send_signal(SIGINT);
  auto status = program.wait_exit(kLimit);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);

  std::string log = test::read_text(home_.log_file());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.back(), '\n');
  std::regex line_re(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [A-Za-z0-9_.:-]+: .*)");
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) EXPECT_TRUE(std::regex_match(line, line_re)) << line;
}

TEST_F(ProgramTest, AStoredLanguageIsNormalisedAndWrittenBackOnlyWhenItChanged) {
  auto file = home_.data_dir() / "config.json";
  test::write_text(file, R"({"ui_language":"ZH-TW","theme":"gruvbox"})");
  {
    auto program = start();
    ASSERT_TRUE(program->wait_for_output(kRunning, kLimit)) << program->output();
  }
  std::string rewritten = test::read_text(file);
  EXPECT_EQ(rewritten.rfind("{\n  \"trigger\": {\n", 0), 0u) << rewritten;
  EXPECT_NE(rewritten.find("\"theme\": \"gruvbox\""), std::string::npos);
  EXPECT_NE(rewritten.find("\"ui_language\": \"zh-Hant\"\n}"), std::string::npos) << rewritten;

  // Already normal: the file keeps its own bytes.
  const std::string compact = R"({"ui_language":"zh-Hant","onboarded":false})";
  test::write_text(file, compact);
  {
    auto program = start();
    ASSERT_TRUE(program->wait_for_output(kRunning, kLimit)) << program->output();
  }
  EXPECT_EQ(test::read_text(file), compact);
}

TEST_F(ProgramTest, TheWordSegmenterWarmsUpInTheBackground) {
  // The segmenter's build is seconds of work for one processor, which a loaded machine stretches
  // many times over (about 20 s at a load of 20 on eight cores); the limit only catches a warm-up
  // that never ends. How fast it is stays with the warm-up benchmark.
  constexpr auto kWarmUpLimit = 120s;
  auto program = start();
  ASSERT_TRUE(program->wait_for_output("screen term dictionaries ready elapsed_ms=", kWarmUpLimit))
      << program->output();
  EXPECT_EQ(program->output().find("failed to load"), std::string::npos);
}

TEST_F(ProgramTest, AFirstStartOpensOnlyTheOnboardingAndWritesNoSettings) {
  auto program = start();
  ASSERT_TRUE(program->wait_for_output(kRunning, kLimit)) << program->output();
  program->send_signal(SIGTERM);
  ASSERT_TRUE(program->wait_exit(kLimit));
  EXPECT_EQ(program->output().find("window opened window=\"main\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "config.json"));
  EXPECT_TRUE(std::filesystem::exists(home_.data_dir() / "history.db")) << "opened at launch";
}

TEST_F(ProgramTest, AReadyUserWhoDismissedTheReminderGetsTheMainWindowAndTheFlagCleared) {
  auto file = home_.data_dir() / "config.json";
  test::write_text(file, R"({"onboarded":true,"onboarding_reminder_dismissed":true,)"
                         R"("account_email":"a@b.test","ui_language":"en"})");
  auto program = start();
  ASSERT_TRUE(program->wait_for_output("window opened window=\"main\"", kLimit))
      << program->output();
  EXPECT_EQ(program->output().find("window opened window=\"onboarding\""), std::string::npos);
  EXPECT_NE(test::read_text(file).find("\"onboarding_reminder_dismissed\": false"),
            std::string::npos);
}

// The most memory the process has used so far, from the kernel's own count; 0 when unknown.
std::size_t peak_rss_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(ProgramTest, ASettingsFileThatIsNotASmallRegularFileNeitherHoldsUpNorSwellsTheStart) {
  namespace fs = std::filesystem;
  const fs::path file = home_.data_dir() / "config.json";
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* reason;
  };
  const Case cases[] = {
      // Reading a FIFO waits for a writer that never comes.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       "not a regular file (a FIFO)"},
      // Endless.
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
       "not a regular file (a character device)"},
      // Sparse: 300 MB to read, nothing on the disk.
      {"a 300 MB file",
       [&] {
         test::write_text(file, "{}");
         fs::resize_file(file, 300u * 1024 * 1024);
       },
       "larger than the limit of 1048576 bytes (314572800 bytes)"},
  };
  constexpr std::size_t kMB = 1024 * 1024;
  // The same first start without the file, up to the same point: what the program holds anyway,
  // which a sanitizer's own memory swells by a hundred MB or so.
  std::size_t baseline = 0;
  {
    fs::remove_all(home_.home() / "Library");
    auto program = start();
    ASSERT_TRUE(program->wait_for_output("window opened window=\"onboarding\"", kLimit))
        << program->output();
    baseline = peak_rss_bytes(program->pid());
    std::cout << "no file: peak resident memory " << baseline / kMB << " MB\n";
    program->send_signal(SIGTERM);
    ASSERT_TRUE(program->wait_exit(kLimit));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_.home() / "Library");
    fs::create_directories(home_.data_dir());
    c.plant();
    const auto started = std::chrono::steady_clock::now();
    auto program = start();
    ASSERT_TRUE(program->wait_for_output(kRunning, kLimit)) << program->output();
    const auto took = std::chrono::steady_clock::now() - started;
    std::cout << c.what << ": first command-pump turn after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_NE(
        program->output().find(" WARN talvo_quorl_client::files: not reading \"" + file.string() +
                               "\": " + c.reason + "; it counts as missing\n"),
        std::string::npos)
        << program->output();
    // The defaults: a first start, which opens the onboarding.
    EXPECT_TRUE(program->wait_for_output("window opened window=\"onboarding\"", kLimit))
        << program->output();
    // Well short of the 300 MB that reading the file whole would have added to the start
    // without it (near 220 MB once the word segmenter has warmed up).
    const std::size_t peak = peak_rss_bytes(program->pid());
    std::cout << c.what << ": peak resident memory " << peak / kMB << " MB\n";
    EXPECT_LT(peak, baseline + 150 * kMB);
    program->send_signal(SIGTERM);
    ASSERT_TRUE(program->wait_exit(kLimit));
  }
}

TEST_F(ProgramTest, AnOpenDataFolderAndLogFolderAreClosedToOtherUsersOnceWithOneLine) {
  namespace fs = std::filesystem;
  const fs::path data = home_.data_dir();
  const fs::path logs = home_.log_file().parent_path();
  test::write_text(data / "config.json", R"({"ui_language":"en"})");
  test::write_text(data / "history.db", "");
  test::write_text(data / "audio" / "1.wav", "RIFF");
  test::write_text(home_.log_file(), "");
  for (const fs::path& dir : {data, data / "audio", logs}) ::chmod(dir.c_str(), 0755);
  for (const fs::path& f :
       {data / "config.json", data / "history.db", data / "audio" / "1.wav", home_.log_file()}) {
    ::chmod(f.c_str(), 0644);
  }
  const std::string line =
      " INFO talvo_quorl_client::config: closed the data and log folders to "
      "other users";
  for (int run = 0; run < 2; ++run) {
    auto program = start();
    ASSERT_TRUE(program->wait_for_output(kRunning, kLimit)) << program->output();
    program->send_signal(SIGTERM);
    ASSERT_TRUE(program->wait_exit(kLimit));
  }
  const std::string log = test::read_text(home_.log_file());
  std::size_t said = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++said;
  EXPECT_EQ(said, 1u) << log;
  EXPECT_NE(log.find(line + " entries=7 "), std::string::npos) << log;
  for (const fs::path& root : {data, logs}) {
    EXPECT_EQ(mode_of(root), 0700u) << root;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const mode_t mode = mode_of(entry.path());
      EXPECT_EQ(mode & 077, 0u) << entry.path() << " is open to others: " << std::oct << mode;
      if (fs::is_directory(entry.symlink_status())) {
        EXPECT_EQ(mode, 0700u) << entry.path();
      }
    }
  }
  EXPECT_EQ(mode_of(data / "config.json"), 0600u);
  EXPECT_EQ(mode_of(data / "history.db"), 0600u);
  EXPECT_EQ(mode_of(data / "audio" / "1.wav"), 0600u);
  EXPECT_EQ(mode_of(home_.log_file()), 0600u);
}

}  // namespace
}  // namespace tq

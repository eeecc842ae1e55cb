// Starts the real talvo-quorl executable, each run with its own HOME, TMPDIR, runtime folder and
// the offscreen platform, and reads what it logs.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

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
  base::UniqueFd held(::open((home_.tmp() / "talvo-client.lock").c_str(), O_RDWR | O_CREAT, 0666));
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
  auto program = start();
  ASSERT_TRUE(program->wait_for_output("screen term dictionaries ready elapsed_ms=", kLimit))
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

}  // namespace
}  // namespace tq

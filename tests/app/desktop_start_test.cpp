// The real executable chooses its desktop before anything else: the log names the choice, and a
// development desktop variable that says neither on nor off stops the start, naming the value,
// before a lock or a folder is touched.

#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr auto kDesktopStartLimit = 20s;
const std::string kDesktopRunning = "command pump: first turn";

class DesktopStart : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    auto env =
        test::program_env(home_.home().string(), home_.tmp().string(), home_.runtime().string());
    env["TALVO_QUORL_LOG"] = "info,talvo_quorl_client::hud=debug";
    return env;
  }
  // Starts the program with `env` and `args`, waits until it runs, and stops it; its output.
  std::string run_once(const std::map<std::string, std::string>& env,
                       const std::vector<std::string>& args = {}) {
    ChildProcess program(TQ_EXE_PATH, env, args);
    EXPECT_TRUE(program.wait_for_output(kDesktopRunning, kDesktopStartLimit)) << program.output();
    program.send_signal(SIGTERM);
    (void)program.wait_exit(kDesktopStartLimit);
    return program.output();
  }
  test::TempHome home_;
};

TEST_F(DesktopStart, TheLogNamesTheDesktopChosenByTheFlagTheVariableOrTheMissingDisplay) {
  const std::string simulated =
      " INFO talvo_quorl: desktop chosen desktop=\"simulated\" answered_by=\"simulated\"";
  const std::string development =
      " INFO talvo_quorl: desktop chosen desktop=\"development\" answered_by=\"simulated\"";
  EXPECT_NE(run_once(env()).find(simulated), std::string::npos);
  EXPECT_NE(run_once(env(), {"--development-desktop"}).find(development), std::string::npos);
  auto asked = env();
  asked["TALVO_QUORL_DEVELOPMENT_DESKTOP"] = "yes";
  EXPECT_NE(run_once(asked).find(development), std::string::npos);
}

TEST_F(DesktopStart, AVariableNeitherOnNorOffStopsTheStartWithAnErrorNamingIt) {
  auto env_with = env();
  env_with["TALVO_QUORL_DEVELOPMENT_DESKTOP"] = "maybe";
  ChildProcess program(TQ_EXE_PATH, env_with);
  auto status = program.wait_exit(kDesktopStartLimit);
  ASSERT_TRUE(status) << program.output();
  ASSERT_TRUE(WIFEXITED(*status)) << program.output();
  EXPECT_EQ(WEXITSTATUS(*status), 2);
  EXPECT_NE(program.output().find(
                "ERROR talvo_quorl: cannot choose the desktop: TALVO_QUORL_DEVELOPMENT_DESKTOP="
                "\"maybe\" is neither on (1, true, yes, on) nor off (0, false, no, off, empty); "
                "not starting"),
            std::string::npos)
      << program.output();
  EXPECT_EQ(program.output().find(kDesktopRunning), std::string::npos);
  // Stopped before the single-instance lock was taken.
  EXPECT_FALSE(
      std::filesystem::exists(home_.tmp() / ("talvo-quorl-" + std::to_string(::geteuid()))));
}

}  // namespace
}  // namespace tq

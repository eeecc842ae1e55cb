// The restart: the new process, started with the marker, waits for the old one's lock and then
// runs; a plain second launch still gives up at once. Uses the real talvo-quorl executable.

#include "app/relaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "base/files.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_home.h"
#include "system/platform.h"
#include "test_paths.h"

namespace tq::relaunch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 20s;
const std::string kSecondInstance =
    "another Talvo Quorl instance is already running; exiting this one";

std::string marker() { return std::string(kMarker); }

// Whether someone holds the program's lock, read from the kernel's list of locks. A probe that
// took the lock for a moment raced the program's own start: a start that met the probe's lock
// took it for another instance and exited, so the lock was never held.
bool lock_held(const std::filesystem::path& tmp) {
  struct stat st {};
  if (::stat((tmp / "talvo-quorl.lock").c_str(), &st) != 0) return false;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    fields >> number >> kind >> mode >> access >> pid >> file;
    if (kind == "FLOCK" && file == id) return true;
  }
  return false;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  return tq::test::eventually(condition, limit);
}

bool running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// Starts the program again as its restart does, from an old program that runs in `env`: the
// same executable and environment. The new process's id; 0 when it could not be started.
pid_t restart_in(const std::map<std::string, std::string>& env) {
  test::EnvGuard guard;
  for (const auto& [name, value] : env) guard.set(name, value);
  auto started = start_again(TQ_EXE_PATH);
  EXPECT_TRUE(started) << started.error();
  return started ? static_cast<pid_t>(started.value()) : 0;
}

// The restarted process `pid` waits while the old program holds the lock instead of exiting, and
// runs holding the lock once `let_go` has ended the old program.
void expect_waits_then_takes_over(pid_t pid, const std::filesystem::path& tmp,
                                  const std::function<void()>& let_go) {
  EXPECT_FALSE(wait_until([&] { return !running(pid); }, 300ms))
      << "the restarted process waits for the lock instead of exiting";
  ASSERT_NO_FATAL_FAILURE(let_go());
  ASSERT_TRUE(wait_until([&] { return lock_held(tmp) || !running(pid); }, kLimit));
  EXPECT_TRUE(running(pid)) << "the new process runs";
  EXPECT_TRUE(lock_held(tmp)) << "and holds the lock";
}

// Ends the restarted process however the test ends: it is this test's child.
struct EndsChild {
  pid_t pid = -1;
  ~EndsChild() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

TEST(RestartEnvironment, CarriesEverythingElseAndOneMarkerWithTheOldProcessId) {
  std::string a = "HOME=/home/u", b = marker() + "=12", c = marker() + "X=1", d = "PATH=/bin";
  char* env[] = {a.data(), b.data(), c.data(), d.data(), nullptr};
  EXPECT_EQ(
      restart_environment(env, 345),
      (std::vector<std::string>{"HOME=/home/u", marker() + "X=1", "PATH=/bin", marker() + "=345"}));
}

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    held_ =
        base::UniqueFd(::open((home_.tmp() / "talvo-quorl.lock").c_str(), O_RDWR | O_CREAT, 0666));
    ASSERT_EQ(::flock(held_.get(), LOCK_EX | LOCK_NB), 0);
  }
  test::TempHome home_;
  test::EnvGuard env_;
  base::UniqueFd held_;
};

TEST_F(InstanceLockTest, APlainSecondLaunchGivesUpAtOnce) {
  env_.unset(marker());
  // A limit no run outlasts: an answer at all is an answer without waiting for it.
  auto attempt = std::async(std::launch::async, [this] {
    return acquire_instance_lock(home_.tmp(), std::chrono::hours(24));
  });
  const bool answered = attempt.wait_for(60s) == std::future_status::ready;
  // Were it waiting after all, the lock comes free so that the attempt ends with the test.
  if (!answered) held_ = base::UniqueFd();
  EXPECT_TRUE(answered) << "no wait without the marker";
  EXPECT_FALSE(attempt.get());
}

TEST_F(InstanceLockTest, ARestartedProcessWaitsABoundedTimeThenGivesUp) {
  env_.set(marker(), "1");
  const auto start = Clock::now();
  EXPECT_FALSE(acquire_instance_lock(home_.tmp(), 200ms));
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(std::getenv(marker().c_str()), nullptr) << "nothing started later inherits it";
}

TEST_F(InstanceLockTest, ARestartedProcessTakesTheLockOnceTheOldOneLetsGo) {
  env_.set(marker(), "1");
  test::LogCapture logs;
  // The old process lets go only once the new one has found the lock held and waits for it.
  std::thread old_process([&] {
    EXPECT_TRUE(wait_until(
        [&] {
          return !logs.messages_starting_with("instance lock: the previous instance still holds it")
                      .empty();
        },
        60s));
    held_ = base::UniqueFd();
  });
  auto locks = acquire_instance_lock(home_.tmp(), 10s);
  old_process.join();
  ASSERT_TRUE(locks);
  EXPECT_EQ(locks->size(), 2u);
}

TEST(ProgramRestart, TheNewProcessTakesOverAndAPlainLaunchStillExits) {
  test::TempHome home;
  const auto env =
      test::program_env(home.home().string(), home.tmp().string(), home.runtime().string());
  test::ChildProcess old_program(TQ_EXE_PATH, env);
  ASSERT_TRUE(wait_until([&] { return lock_held(home.own_tmp()); }, kLimit))
      << old_program.output();

  // The old program's restart, as its button runs it.
  const pid_t pid = restart_in(env);
  ASSERT_GT(pid, 0);
  EndsChild ends{pid};
  ASSERT_NO_FATAL_FAILURE(expect_waits_then_takes_over(pid, home.own_tmp(), [&] {
    old_program.send_signal(SIGTERM);
    ASSERT_TRUE(old_program.wait_exit(kLimit));
  }));

  test::ChildProcess plain(TQ_EXE_PATH, env);
  auto status = plain.wait_exit(kLimit);
  ASSERT_TRUE(status) << plain.output();
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(plain.output().find(kSecondInstance), std::string::npos) << plain.output();
  EXPECT_TRUE(running(pid)) << "a plain second launch leaves the running one alone";

  const std::string log = test::read_text(home.log_file());
  EXPECT_EQ(log.find(kSecondInstance), log.rfind(kSecondInstance))
      << "only the plain launch gave up:\n"
      << log;
}

TEST(ProgramRestart, TheNewProcessInheritsNoneOfTheOldOnesLocks) {
  test::TempHome home;
  const auto env =
      test::program_env(home.home().string(), home.tmp().string(), home.runtime().string());
  // This process plays the old program: it holds the locks as start-up took them when it
  // starts the new one.
  auto locks = platform::acquire_single_instance_lock_in(home.own_tmp());
  ASSERT_TRUE(locks);
  const pid_t pid = restart_in(env);
  ASSERT_GT(pid, 0);
  EndsChild ends{pid};
  // The old program exits.
  expect_waits_then_takes_over(pid, home.own_tmp(), [&] { locks.reset(); });
}

}  // namespace
}  // namespace tq::relaunch

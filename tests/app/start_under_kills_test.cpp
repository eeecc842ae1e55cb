// A desktop program started at login must come up every time, also after a start that was
// killed half-way. The real talvo-quorl is started again and again in a mount namespace of its
// own with a private /dev/shm (where shared-memory locks live, which a killed process can leave
// behind; the machine's own /dev/shm is never touched), and killed with SIGKILL at random moments
// of its first 250 ms, several times in a row; after each burst a start must reach its first
// command-pump turn.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/temp_home.h"
#include "test_paths.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBursts = 25;
constexpr int kKillsPerBurst = 6;
constexpr auto kKillWithin = 250ms;
// A start is wedged when it stops working without reaching its first turn: no CPU time for
// kStillFor, or kBusyLimit of CPU time spent without getting there. A wall-clock limit alone
// measured the machine: at a load of six times the cores a healthy start took longer than 10 s.
constexpr auto kStillFor = 5s;
constexpr auto kBusyLimit = 10s;
constexpr auto kFirstTurnLimit = 120s;
const std::string kRunning = "command pump: first turn";

// Exit codes of the namespace's process.
constexpr int kPassed = 0;
constexpr int kWedged = 1;
constexpr int kNoNamespace = 77;

std::string shm_entries() {
  std::string out;
  for (const auto& e : fs::directory_iterator("/dev/shm"))
    out += e.path().filename().string() + " ";
  return out;
}

// The CPU time (user and system, all threads) the process has used so far; nothing once it has
// gone.
std::optional<std::chrono::milliseconds> cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name in parentheses may hold spaces: the fields counted after its end.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return std::chrono::milliseconds((utime + stime) * 1000 / ticks);
}

// Waits for the first turn while the start keeps working: false when it stood still for
// kStillFor, spent kBusyLimit of CPU time, or kFirstTurnLimit passed, without reaching it.
bool reaches_first_turn(test::ChildProcess& start, std::string& why) {
  const auto began = Clock::now();
  auto last_cpu = cpu_time(start.pid()).value_or(0ms);
  auto last_progress = Clock::now();
  while (!start.wait_for_output(kRunning, 250ms)) {
    const auto now = Clock::now();
    const auto cpu = cpu_time(start.pid());
    if (!cpu) return why = "the start ended", false;
    if (*cpu > last_cpu) last_cpu = *cpu, last_progress = now;
    if (now - last_progress >= kStillFor)
      return why = "the start stood still for 5 s at " + std::to_string(last_cpu / 1ms) +
                   " ms of CPU time",
             false;
    if (last_cpu >= kBusyLimit) return why = "the start spent 10 s of CPU time", false;
    if (now - began >= kFirstTurnLimit) return why = "120 s passed", false;
  }
  return true;
}

// Runs in the forked child, alone in its new mount namespace: the bursts, with a report of
// each on `report`. Returns the exit code.
int kill_bursts(const test::TempHome& home, int report) {
  auto say = [&](const std::string& line) {
    std::string text = line + "\n";
    (void)!::write(report, text.data(), text.size());
  };
  auto env = test::program_env(home.home().string(), home.tmp().string(), home.runtime().string());
  env["TALVO_QUORL_LOG"] = "info,talvo_quorl_client::hud=debug";
  // No start may reach out: every endpoint is a closed port on loopback.
  env["TALVO_API_URL"] = "http://127.0.0.1:9";
  env["TALVO_SERVER_URL"] = "ws://127.0.0.1:9/v1/stream";

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> after_us(0, static_cast<int>(kKillWithin / 1us));
  say("seed " + std::to_string(seed));
  int kills = 0;
  Clock::duration slowest{};
  for (int burst = 0; burst < kBursts; ++burst) {
    for (int k = 0; k < kKillsPerBurst; ++k) {
      test::ChildProcess start(TQ_EXE_PATH, env);
      std::this_thread::sleep_for(std::chrono::microseconds(after_us(random)));
      start.send_signal(SIGKILL);
      (void)start.wait_exit(kFirstTurnLimit);
      ++kills;
    }
    const auto began = Clock::now();
    test::ChildProcess start(TQ_EXE_PATH, env);
    std::string why;
    if (!reaches_first_turn(start, why)) {
      say("burst " + std::to_string(burst) + ": no first command-pump turn (" + why + ") after " +
          std::to_string(kills) + " kills; /dev/shm holds: " + shm_entries());
      say(start.output());
      return kWedged;
    }
    slowest = std::max(slowest, Clock::now() - began);
    start.send_signal(SIGKILL);
    (void)start.wait_exit(kFirstTurnLimit);
  }
  say("kills " + std::to_string(kills) + " bursts " + std::to_string(kBursts) +
      " slowest first turn " + std::to_string(slowest / 1ms) +
      " ms; /dev/shm holds: " + shm_entries());
  return kPassed;
}

TEST(StartUnderKills, NoStartKilledInItsFirst250MsWedgesTheNextOne) {
  test::TempHome home;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // A mount namespace of its own whose mounts never reach the machine's, with a fresh tmpfs
    // as its /dev/shm.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=16m") != 0) {
      std::string why = "no private /dev/shm: " + std::string(std::strerror(errno)) + "\n";
      (void)!::write(fds[1], why.data(), why.size());
      ::_exit(kNoNamespace);
    }
    ::_exit(kill_bursts(home, fds[1]));
  }
  ::close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << report;
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << report;
  EXPECT_EQ(WEXITSTATUS(status), kPassed) << report;
  std::cout << report;
  // A lock of JACK's is the one a killed start used to leave there.
  EXPECT_EQ(report.find("jack"), std::string::npos) << report;
}

}  // namespace
}  // namespace tq

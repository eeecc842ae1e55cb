// Start-up: each iteration starts the program (the real talvo-quorl binary) as a new process and
// measures from the exec to the first turn of the controller's command pump, which the program
// marks with a DEBUG line. It runs on the offscreen platform with a prepared home: onboarded,
// an account e-mail, the permissions granted on the simulated desktop, so the first-run case
// opens the main window before the pump's first command is done. Goal: under 300 ms. Beside it,
// the resident memory of the same program once it idles after start-up.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "resident.h"
#include "spread.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kMark = "command pump: first turn";
constexpr std::string_view kWarmedMark = "screen term dictionaries ready";
constexpr auto kLimit = std::chrono::seconds(20);

// The settings of a person who finished the onboarding and signed in once.
constexpr const char* kConfig = R"({
  "onboarded": true,
  "account_email": "bench@example.com",
  "ui_language": "en"
})";

struct Prepared {
  tq::test::TempHome home;
  std::vector<std::string> env;

  Prepared() {
    fs::create_directories(home.data_dir());
    tq::test::write_text(home.data_dir() / "config.json", kConfig);
    for (char** e = environ; *e; ++e) {
      std::string_view entry(*e);
      // The run's own values below replace these; DISPLAY would bring in a real screen.
      bool replaced = false;
      for (std::string_view name :
           {"HOME=", "TMPDIR=", "XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM=", "TALVO_QUORL_LOG=",
            "NO_COLOR=", "DISPLAY=", "WAYLAND_DISPLAY=", "TALVO_SERVER_URL=", "TALVO_API_URL="}) {
        replaced = replaced || entry.starts_with(name);
      }
      if (!replaced) env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.home().string());
    env.push_back("TMPDIR=" + home.tmp().string());
    env.push_back("XDG_RUNTIME_DIR=" + home.runtime().string());
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    env.emplace_back("TALVO_QUORL_LOG=info,talvo_quorl_client::hud=debug");
    env.emplace_back("NO_COLOR=1");
    // Nothing listens there: the program's calls to its services fail at once, off the road.
    env.emplace_back("TALVO_SERVER_URL=ws://127.0.0.1:9/v1/stream");
    env.emplace_back("TALVO_API_URL=http://127.0.0.1:9");
  }
};

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    ::usleep(10'000);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// One start of the program; the time from the exec to the mark, or none when the mark never came.
// `at_mark` sees the still running program once its mark is out.
std::optional<Clock::duration> one_start(const Prepared& prepared, std::string_view mark = kMark,
                                         const std::function<void(pid_t)>& at_mark = {}) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> envp;
  for (const auto& e : prepared.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(TQ_EXE_PATH), nullptr};

  pid_t pid = 0;
  const Clock::time_point started = Clock::now();
  int spawned = ::posix_spawn(&pid, TQ_EXE_PATH, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }

  std::optional<Clock::duration> took;
  std::string seen;
  char buffer[4096];
  while (!took && Clock::now() - started < kLimit) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the program ended before its pump turned
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(mark) != std::string::npos) took = Clock::now() - started;
    // Only the tail can still hold the start of the mark.
    if (seen.size() > 2 * mark.size()) seen.erase(0, seen.size() - mark.size());
  }
  if (took && at_mark) at_mark(pid);
  stop(pid);
  ::close(pipe_fds[0]);
  return took;
}

void BM_StartUpToFirstCommandPumpTurn(benchmark::State& state) {
  Prepared prepared;
  // A first start fills the page cache and makes the history database, as any earlier run has.
  if (!one_start(prepared)) {
    state.SkipWithError("the program never reached its command pump");
    return;
  }
  tq::bench::Spread spread;
  for (auto _ : state) {
    auto took = one_start(prepared);
    if (!took) {
      state.SkipWithError("the program never reached its command pump");
      return;
    }
    double seconds = std::chrono::duration<double>(*took).count();
    state.SetIterationTime(seconds);
    spread.add(*took);
  }
  spread.report(state);
}
BENCHMARK(BM_StartUpToFirstCommandPumpTurn)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The memory of the idle program: started as above, left alone until the word segmenter is built
// (the last of start-up's work, off the main thread) and a second beyond, then its resident set.
// The time measured is the one to the segmenter's log line.
void BM_IdleResidentMemory(benchmark::State& state) {
  Prepared prepared;
  std::vector<double> resident_mib;
  for (auto _ : state) {
    std::optional<long> kib;
    auto took = one_start(prepared, kWarmedMark, [&](pid_t pid) {
      ::usleep(1'000'000);
      kib = tq::bench::resident_kib(pid);
    });
    if (!took || !kib) {
      state.SkipWithError("the program never warmed its segmenter");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*took).count());
    resident_mib.push_back(static_cast<double>(*kib) / 1024.0);
  }
  std::sort(resident_mib.begin(), resident_mib.end());
  state.counters["rss_mib"] = resident_mib[resident_mib.size() / 2];
  state.counters["rss_max_mib"] = resident_mib.back();
}
BENCHMARK(BM_IdleResidentMemory)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A desktop's key binding to the instance's event: each iteration starts the real
// talvo-quorl-trigger as a new process, as a compositor's binding does, and measures from the
// spawn to the moment the instance's channel hands the event over (in this process, on the
// channel's own thread), then to the trigger program's exit. The channel is the program's own
// socket code; the event goes no further than its handler here.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "os/x11/url_scheme.h"
#include "spread.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Arrivals {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<Clock::time_point> at;
};

void BM_BindingToInstanceEvent(benchmark::State& state) {
  tq::test::TempHome home;
  Arrivals arrivals;
  std::string error;
  auto channel = tq::os::x11::LinkChannel::listen(
      tq::os::x11::link_channel_path(home.tmp()), [](std::vector<std::string>) {},
      [&](const tq::os::BoundTriggerEvent&) {
        std::lock_guard lock(arrivals.mutex);
        arrivals.at = Clock::now();
        arrivals.arrived.notify_all();
        return true;
      },
      &error);
  if (!channel) {
    state.SkipWithError(("no channel: " + error).c_str());
    return;
  }
  const std::string tmpdir = "TMPDIR=" + home.tmp().string();
  char* env[] = {const_cast<char*>(tmpdir.c_str()), nullptr};
  char program[] = TQ_TRIGGER_PATH;
  char which[] = "dictation";
  char kind[] = "press";
  char* argv[] = {program, which, kind, nullptr};
  tq::bench::Spread to_event;
  tq::bench::Spread to_exit;
  for (auto _ : state) {
    {
      std::lock_guard lock(arrivals.mutex);
      arrivals.at.reset();
    }
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, env) != 0) {
      state.SkipWithError("talvo-quorl-trigger did not start");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const Clock::time_point ended = Clock::now();
    std::unique_lock lock(arrivals.mutex);
    // The answer the program waits for is sent after the handler returned: it is there.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !arrivals.at) {
      state.SkipWithError("the event did not arrive");
      return;
    }
    to_event.add(*arrivals.at - start);
    to_exit.add(ended - start);
  }
  to_event.report(state);
  state.counters["to_exit_p50_ms"] = to_exit.percentile(0.5);
  state.counters["to_exit_p95_ms"] = to_exit.percentile(0.95);
}
BENCHMARK(BM_BindingToInstanceEvent)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

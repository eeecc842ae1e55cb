// A desktop's key binding to the instance's event: each iteration starts the real
// talvo-quorl-trigger as a new process, as a compositor's binding does, and measures from the
// spawn to the moment the instance's channel hands the event over (in this process, on the
// channel's own thread), then to the trigger program's exit. The channel is the program's own
// socket code; the event goes no further than its handler here. The argument is the number of
// idle clients holding a connection to the channel meanwhile (the person's own processes that
// connect and say nothing): they must cost an event nothing.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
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
  const auto socket = tq::os::x11::link_channel_path(home.own_tmp());
  tq::os::x11::LinkChannel::Handlers handlers;
  handlers.links = [](std::vector<std::string>) {};
  handlers.trigger = [&](const tq::os::BoundTriggerEvent&) {
    std::lock_guard lock(arrivals.mutex);
    arrivals.at = Clock::now();
    arrivals.arrived.notify_all();
    return true;
  };
  // The idle clients stay for the whole run: the limit that would let them go lies beyond it.
  handlers.limit = std::chrono::hours(1);
  auto channel = tq::os::x11::LinkChannel::listen(socket, std::move(handlers), &error);
  if (!channel) {
    state.SkipWithError(("no channel: " + error).c_str());
    return;
  }
  std::vector<tq::base::UniqueFd> idle;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    tq::base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      state.SkipWithError("an idle client could not connect");
      return;
    }
    idle.push_back(std::move(fd));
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
BENCHMARK(BM_BindingToInstanceEvent)
    ->Arg(0)
    ->Arg(20)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The memory a very large take leaves behind: the real talvo-quorl program, signed in through
// the end-to-end tests' road (peers on loopback, the control channel), dictates one ordinary take
// and rests; its resident set then is the resting figure. Then one take whose final text is
// 10 MiB, pasted into the simulated editor, and its resident set sampled every 100 ms for 10 s
// after the text landed. Goal: back within 20 MiB of the resting figure within 5 s. The editor
// keeps the pasted text, so about its size stays in use.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "resident.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The resident set of a running process in MiB, or none when it is gone.
std::optional<double> resident_mib(pid_t pid) {
  std::optional<long> kib = tq::bench::resident_kib(pid);
  if (!kib) return std::nullopt;
  return static_cast<double>(*kib) / 1024.0;
}

struct Figures {
  std::string error;
  double resting = 0;
  double peak = 0;
  double after_5s = 0;
  double after_10s = 0;
  double back_after_s = -1;  // seconds from the text landing until within 20 MiB of resting
};

// The end-to-end fixture driven outside a test: its checks report into GoogleTest's record of
// no test, and a fatal one ends the run.
class LargeTake : public tq::e2e::E2eTest {
 public:
  void TestBody() override {}

  Figures run() {
    Figures f;
    launch_and_onboard();
    if (HasFatalFailure()) return error("the program did not start and sign in");
    if (!wait_for_log("screen term dictionaries ready", 30s)) return error("no segmenter");
    focus_editor();
    speak();
    if (!wait_until([&] { return log_count("result: paste succeeded") >= 1; }, 30s)) {
      return error("the ordinary take did not land");
    }
    (void)wait_until([] { return false; }, 3s);
    f.resting = resident_mib(program_->pid()).value_or(0);

    std::string text;
    while (text.size() < 10 * 1024 * 1024) text += "Hello, 世界, the quarterly report. ";
    stream_.push_script(tq::peers::final_on_stop(text));
    speak();
    if (!wait_until([&] { return log_count("result: paste succeeded") >= 2; }, 120s)) {
      return error("the large take did not land");
    }
    const Clock::time_point landed = Clock::now();
    f.peak = f.resting;
    for (;;) {
      const double since = std::chrono::duration<double>(Clock::now() - landed).count();
      if (since > 10.0) break;
      std::optional<double> now = resident_mib(program_->pid());
      if (!now) return error("the program ended");
      f.peak = std::max(f.peak, *now);
      if (f.back_after_s < 0 && *now <= f.resting + 20) f.back_after_s = since;
      if (f.back_after_s >= 0 && *now > f.resting + 20) f.back_after_s = -1;  // it came back up
      if (since <= 5.0) f.after_5s = *now;
      f.after_10s = *now;
      (void)wait_until([] { return false; }, 100ms);
    }
    stop();
    return f;
  }

 private:
  Figures error(const std::string& what) {
    Figures f;
    f.error =
        what + "\n" + log_text().substr(log_text().size() > 4000 ? log_text().size() - 4000 : 0);
    return f;
  }
};

void BM_MemoryBackAfterTenMegabyteTake(benchmark::State& state) {
  Figures last;
  for (auto _ : state) {
    LargeTake run;
    last = run.run();
    if (!last.error.empty()) {
      state.SkipWithError(last.error.c_str());
      return;
    }
  }
  state.counters["resting_mib"] = last.resting;
  state.counters["peak_mib"] = last.peak;
  state.counters["after_5s_mib"] = last.after_5s;
  state.counters["after_10s_mib"] = last.after_10s;
  state.counters["back_after_s"] = last.back_after_s;
}
BENCHMARK(BM_MemoryBackAfterTenMegabyteTake)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

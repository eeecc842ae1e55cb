// The memory a very large take leaves behind, with the program on the real desktop: the real
// talvo-quorl on an X display of the benchmark's own (Xvfb, openbox, a private session bus, the
// development server's peers on loopback), signed in, dictating into another application of
// the desktop in its own process (tests/display/bench_target.py's "sink": a window whose paste
// key reads the clipboard's text as an application does and keeps only its length, so the
// target's own memory is its own and a 10 MiB paste costs it no layout). The takes are started
// and stopped by the trigger typed through XTest. One ordinary take, then rest; the program's
// resident set then is the resting figure. Then one take whose final text is 10 MiB, and its
// resident set sampled every 100 ms for 10 s after the target read the text. Goal: back within
// 20 MiB of the resting figure within 5 s. The program keeps the text once as its last result,
// which a correction needs. The person's clipboard holds text another application copied, which
// each paste gives back: on X11 a clipboard's content lives in the program that owns it, so
// with nothing to give back the program would also keep the dictated text as the clipboard.
//
// The desktop has no accessibility bus: the sink's window has no text field, so the window
// system's answer makes it an insert-only target and the text is pasted (read through AT-SPI,
// a window without a field is no place to paste, and the text would go to the copied card).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "desktop_road.h"
#include "peers/recognition_peer.h"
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

Figures failed(const std::string& what) {
  Figures f;
  f.error = what;
  return f;
}

// The code points of UTF-8 `text`, as the target counts them.
std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

Figures run() {
  tq::bench::DesktopRoad road;
  std::string text;
  while (text.size() < 10 * 1024 * 1024) text += "Hello, 世界, the quarterly report. ";
  road.stream().push_script(tq::peers::final_on_stop(tq::e2e::kSpoken));
  road.stream().push_script(tq::peers::final_on_stop(text));
  if (std::string error = road.open(false); !error.empty()) return failed(error);
  // The person's own clipboard, which each paste gives back once the target has read.
  auto copied = road.copy_in_another_app("the person's own copied words");
  if (!copied) return failed("the person's copy did not reach the clipboard");
  std::string error;
  auto sink = road.start_bench_target({"sink"}, &error);
  if (!sink) return failed(error);
  const auto read_chars = [&](int pastes) {
    const nlohmann::json report = sink->report();
    return report.is_object() && report.value("pastes", 0) >= pastes
               ? std::optional<std::size_t>(report.value("chars", std::size_t{0}))
               : std::nullopt;
  };

  if (!road.dictate())
    return failed("the ordinary take was not started and stopped\n" + road.log_tail());
  if (!road.wait_until([&] { return read_chars(1).has_value(); }, 30s))
    return failed("the ordinary take did not land\n" + road.log_tail());
  if (*read_chars(1) != characters(tq::e2e::kSpoken))
    return failed("the ordinary take's text did not land whole");
  // The paste's dance ends about a second after the keystroke; then the program rests.
  (void)road.wait_until([] { return false; }, 3s);
  Figures f;
  f.resting = resident_mib(road.program_pid()).value_or(0);

  if (!road.dictate())
    return failed("the large take was not started and stopped\n" + road.log_tail());
  if (!road.wait_until([&] { return read_chars(2).has_value(); }, 120s))
    return failed("the large take did not land\n" + road.log_tail());
  const Clock::time_point landed = Clock::now();
  if (*read_chars(2) != characters(text))
    return failed("the large take's text did not land whole: " + std::to_string(*read_chars(2)) +
                  " characters of " + std::to_string(characters(text)));
  f.peak = f.resting;
  for (;;) {
    const double since = std::chrono::duration<double>(Clock::now() - landed).count();
    if (since > 10.0) break;
    std::optional<double> now = resident_mib(road.program_pid());
    if (!now) return failed("the program ended");
    f.peak = std::max(f.peak, *now);
    if (f.back_after_s < 0 && *now <= f.resting + 20) f.back_after_s = since;
    if (f.back_after_s >= 0 && *now > f.resting + 20) f.back_after_s = -1;  // it came back up
    if (since <= 5.0) f.after_5s = *now;
    f.after_10s = *now;
    (void)road.wait_until([] { return false; }, 100ms);
  }
  if (road.log_count("result: paste succeeded") < 2)
    return failed("the program did not say the large take was pasted\n" + road.log_tail());
  road.stop();
  return f;
}

void BM_MemoryBackAfterTenMegabyteTake(benchmark::State& state) {
  Figures last;
  for (auto _ : state) {
    last = run();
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

// The paste on the Wayland desktop of a sway session of the benchmark's own (the tests' harness,
// tests/display/sway_session.h): from the final text handed to the paste to a native GTK 3
// entry holding it, through the program's whole paste dance, median and 95th percentile, and the
// same less the dance's fixed wait before the keystroke; and from the chord alone (the text
// already on the clipboard) to the entry holding it. The X11 desktop's figure for the first is
// final_to_paste_bench's real-desktop one, beside it in scripts/bench's table.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "account/auth.h"
#include "base/main_thread.h"
#include "base/qt_executor.h"
#include "base/shared.h"
#include "core/config.h"
#include "os/desktop.h"
#include "os/wayland/desktop.h"
#include "spread.h"
#include "support/other_user.h"
#include "sway_session.h"
#include "system/clipboard.h"
#include "system/insertion.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The paste's fixed wait between writing the clipboard and the keystroke.
constexpr auto kPasteFixedWaits = 60ms;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The session, the entry and the desktop, for both benchmarks; the reason when one would not
// come up.
struct Road {
  std::unique_ptr<test::SharedFolder> folder;
  std::unique_ptr<test::SwaySession> session;
  std::unique_ptr<test::ChildProcess> entry;
  fs::path received;
  std::string error;
  std::string landed;

  Road() {
    if (auto why = test::OtherUser::unavailable()) {
      error = *why;
      return;
    }
    folder = std::make_unique<test::SharedFolder>();
    session = test::SwaySession::start(fs::path(folder->path()) / "sway", {}, &error);
    if (!session) return;
    received = session->dir() / "entry";
    entry = session->start_gtk_entry(received);
    if (!entry) {
      error = "the GTK entry did not come up";
      return;
    }
    ::setenv("WAYLAND_DISPLAY", session->socket().c_str(), 1);
    std::vector<std::string> found, missing;
    os::install_desktop(os::wayland::wayland_desktop(&found, &missing));
    if (!missing.empty()) error = "sway lacks a protocol the desktop uses";
  }

  // Waits until the entry holds what was pasted so far, `text` last; its time, none at the limit.
  std::optional<Clock::time_point> landed_with(const std::string& text) {
    landed += text;
    if (!pump_until([&] { return test::file_text(received) == landed; }, 10s)) return std::nullopt;
    return Clock::now();
  }
};

Road& road() {
  static Road* r = new Road();
  return *r;
}

void BM_FinalTextToGtkEntryOnSway(benchmark::State& state) {
  Road& r = road();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  base::QtExecutor executor;
  auto auth = base::Shared<auth::AuthState>::make(auth::AuthState::from_config(config::Config{}));
  bench::Spread spread, less_waits;
  int n = 0;
  for (auto _ : state) {
    const std::string text = " take " + std::to_string(++n);
    const auto start = Clock::now();
    insertion::insert_via_paste_guarded(executor, text, auth, auth.borrow()->account_revision(),
                                        nullptr);
    const auto at = r.landed_with(text);
    if (!at) return state.SkipWithError("the text did not land in the entry");
    state.SetIterationTime(std::chrono::duration<double>(*at - start).count());
    spread.add(*at - start);
    less_waits.add(*at - start - kPasteFixedWaits);
    // The dance gives the clipboard back before the next take.
    pump_until([] { return !insertion::CLIPBOARD_DANCE_LOCK().locked(); }, 10s);
  }
  spread.report(state);
  state.counters["less_waits_p50_ms"] = less_waits.percentile(0.5);
  state.counters["less_waits_p95_ms"] = less_waits.percentile(0.95);
  state.counters["fixed_waits_ms"] =
      std::chrono::duration<double, std::milli>(kPasteFixedWaits).count();
}
BENCHMARK(BM_FinalTextToGtkEntryOnSway)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

void BM_ChordToGtkEntryOnSway(benchmark::State& state) {
  Road& r = road();
  if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
  bench::Spread spread;
  int n = 0;
  for (auto _ : state) {
    const std::string text = " chord " + std::to_string(++n);
    auto lazy = clipboard::write_transient_lazy(text);
    if (!lazy) return state.SkipWithError("the clipboard refused the text");
    const auto start = Clock::now();
    if (!insertion::post_paste()) return state.SkipWithError("the chord could not be typed");
    const auto at = r.landed_with(text);
    if (!at) return state.SkipWithError("the text did not land in the entry");
    state.SetIterationTime(std::chrono::duration<double>(*at - start).count());
    spread.add(*at - start);
  }
  spread.report(state);
}
BENCHMARK(BM_ChordToGtkEntryOnSway)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tq::base::set_main_thread();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

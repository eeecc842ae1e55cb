// One paste sequence's own work: backup, the lazy transient item, the Command-V keystroke, the
// target's read through the provider, the checks and the restore, on the simulated desktop. Its
// prescribed waits (60 ms, the checks every 50 ms, 150 ms) pass on virtual time, so what is
// measured is the work alone. Goal: under 1 ms per paste.

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include "account/auth.h"
#include "base/shared.h"
#include "core/config.h"
#include "os/sim/keyboard.h"
#include "os/sim/pasteboard.h"
#include "os/sim/synthetic_events.h"
#include "os/sim/text_field.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "spread.h"
#include "support/manual_executor.h"
#include "system/insertion.h"

namespace {

void BM_PasteSequence(benchmark::State& state) {
  tq::os::sim::FreshWorld world;
  auto target = tq::os::sim::launch_text_app(4242, "com.example.notes", "Notes");
  auto auth = tq::base::Shared<tq::auth::AuthState>::make(
      tq::auth::AuthState::from_config(tq::config::Config{}));
  tq::test::ManualExecutor executor;
  const std::string text = "Please send the quarterly report to the design team by Friday.";
  int failures = 0;
  tq::bench::Spread spread;
  for (auto _ : state) {
    const auto started = tq::bench::Spread::Clock::now();
    // The simulated desktop keeps what it saw; only the last paste matters here.
    tq::os::sim::keyboard().clear_received();
    tq::os::sim::synthetic_events().clear_posted();
    tq::os::sim::pasteboard().clear_reads();
    tq::os::sim::pasteboard().copy_text("the user's own text");
    target.field->set_text("");
    std::optional<tq::insertion::PasteOutcome> outcome;
    tq::insertion::insert_via_paste_guarded(executor, text, auth, auth.borrow()->account_revision(),
                                            [&](tq::insertion::PasteOutcome o) { outcome = o; });
    executor.advance(std::chrono::milliseconds(1010));
    if (outcome != tq::insertion::PasteOutcome::Ok ||
        tq::os::sim::pasteboard().peek_text() != "the user's own text") {
      ++failures;
    }
    spread.add(tq::bench::Spread::Clock::now() - started);
  }
  spread.report(state);
  state.counters["failures"] = failures;
}
BENCHMARK(BM_PasteSequence)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// From a final text to the paste, on the simulated desktop and on the real one.
//
// BM_FinalTextToCommandV: a 200-character final text put into the controller's session events
// (the client's own channel, not the peer), on the Insert route into an editable field of the
// simulated desktop. Measured: the real time from the event's delivery on the main thread to
// the simulated application's receipt of the Command-V key-down. The controller runs on virtual
// time, so every wait the paste sequence prescribes passes at once and only the work is counted.
// Every 20 takes run on a new controller and peer after 10 takes of warm-up that are not
// counted. Goal: under 5 ms.
//
// BM_FinalTextToTargetOnTheRealDesktop: the same text from the recognition peer's final message
// to another application holding it: the real talvo-quorl on an X display of the benchmark's
// own (Xvfb, openbox, a private session bus with its accessibility bus), a GTK 3 entry in its own
// process focused, each take started and stopped by the trigger typed through XTest. Measured:
// from the moment the peer hands the final message to its socket to the moment the entry's text
// changed to hold it (both on CLOCK_MONOTONIC), in real time, so the paste's fixed waits are in
// the figure: 60 ms after the pasteboard write (no input source is switched on X11, so its 40 ms
// never comes, and the controller waits for nothing between a final text and the paste). The
// counters give the figure with that wait taken out beside it. No goal: the figure is the
// simulated one's real counterpart, read beside it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop_road.h"
#include "hud/hud_fixture.h"
#include "os/sim/accessibility.h"
#include "os/sim/keyboard.h"
#include "os/sim/pasteboard.h"
#include "os/sim/synthetic_events.h"
#include "os/sim/text_field.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
#include "peers/recognition_peer.h"
#include "spread.h"
#include "system/insertion.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kApp = 4242;
constexpr int kWarmUp = 10;
constexpr int kBatch = 20;
constexpr std::uint16_t kKeyV = 9;

// The fixture's world is fresh; the paste's pending restore is the program's own.
void forget_pending_restore() { *insertion::pending_restore_slot() = std::nullopt; }

// 200 characters, Chinese and English, as a dictation gives them.
std::string final_text() {
  const std::string piece = "Please send the quarterly report 给设计团队，";
  std::string text;
  std::size_t chars = 0;
  for (std::size_t i = 0; chars < 200; i = (i + 1) % piece.size()) {
    unsigned char b = static_cast<unsigned char>(piece[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    text += piece.substr(i, len);
    i += len - 1;
    ++chars;
  }
  return text;
}

// The controller with its real parts (the fixture the controller's tests use), the real paste,
// and an editable field in front.
class FinalToPaste final : public test::HudTest {
 public:
  FinalToPaste() {
    with_hotkeys = false;
    forget_pending_restore();
    insertion::ensure_messaging_timeout();
    focus->snapshot.focus_class = hud::FocusClass::Editable;
    focus->snapshot.pid = kApp;
    focus->snapshot.bundle_id = "com.example.notes";
    focus->snapshot.role = "AXTextArea";
    focus->snapshot.selected_range = std::pair<std::int64_t, std::int64_t>{0, 0};
    target_ = os::sim::launch_text_app(kApp, "com.example.notes", "Notes");
    pastes.give(std::make_shared<hud::LiveInsertion>(exec, auth));
    create_view();
  }
  ~FinalToPaste() override {
    view.reset();
    forget_pending_restore();
  }
  void TestBody() override {}

  // One take; the measured span, or none when the take went wrong.
  std::optional<Clock::duration> one_take(const std::string& text) {
    target_.field->set_text("");
    os::sim::pasteboard().copy_text("the user's own text");
    os::sim::synthetic_events().clear_posted();
    // Each posted event is stamped with the real time it reached the application.
    os::sim::synthetic_events().set_clock([] { return Clock::now(); });

    const std::size_t before = connections().size();
    send(AppCommand::ToggleDictation);
    if (state().busy != hud::BusyState::Recording) return std::nullopt;
    if (!wait_until([&] {
          auto c = connections();
          return c.size() > before && !c.back().texts().empty();
        })) {
      return std::nullopt;
    }
    if (!sessions->inject(net::SessionEvent{net::SessionEvent::Final{text, "en", {}}})) {
      return std::nullopt;
    }
    // The channel queued the event for the main thread; the next run delivers it.
    const Clock::time_point delivered = Clock::now();
    run();
    std::optional<Clock::time_point> key_down;
    for (int step = 0; step < 400 && !key_down; ++step) {
      key_down = command_v_at();
      if (!key_down) advance(5ms);
    }
    // The rest of the sequence (the target's read, the restore) and the session's end.
    advance(2s);
    wait_until([&] { return !view->has_session() && view->slot().is_empty(); }, 2s);
    advance(1s);
    if (!key_down || target_.field->text() != text ||
        os::sim::pasteboard().peek_text() != "the user's own text") {
      return std::nullopt;
    }
    return *key_down - delivered;
  }

 private:
  std::optional<Clock::time_point> command_v_at() const {
    for (const auto& posted : os::sim::synthetic_events().posted()) {
      if (posted.reached_app && posted.event.type == os::kEventKeyDown &&
          posted.event.keycode == kKeyV && (posted.event.flags & os::kFlagCommand) != 0) {
        return posted.at;
      }
    }
    return std::nullopt;
  }

  os::sim::TextApp target_;
};

void BM_FinalTextToCommandV(benchmark::State& state) {
  std::unique_ptr<FinalToPaste> bench;
  const std::string text = final_text();
  bench::Spread spread;
  int taken = 0;
  for (auto _ : state) {
    // The peer keeps every frame of every connection and the wait for a take's start copies
    // them all, so a fresh controller and peer every kBatch takes keep that copy small.
    if (taken++ % kBatch == 0) {
      bench.reset();
      bench = std::make_unique<FinalToPaste>();
      for (int i = 0; i < kWarmUp; ++i) {
        if (!bench->one_take(text)) {
          state.SkipWithError("a warm-up take did not paste");
          return;
        }
      }
    }
    auto span = bench->one_take(text);
    if (!span) {
      state.SkipWithError("a take did not paste");
      return;
    }
    double seconds = std::chrono::duration<double>(*span).count();
    state.SetIterationTime(seconds);
    spread.add(*span);
  }
  spread.report(state);
  state.counters["chars"] = 200;
}
BENCHMARK(BM_FinalTextToCommandV)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// ---- the real desktop ----

// The paste's fixed waits between the final text and the keystroke on X11: the wait after the
// pasteboard write. The controller adds none on the Insert route.
constexpr auto kPasteFixedWaits = 60ms;
constexpr int kDesktopWarmUp = 2;

// The moments at which the peer sent each connection's final message.
struct FinalsSent {
  std::mutex mutex;
  std::vector<Clock::time_point> at;
  std::size_t count() {
    std::lock_guard lock(mutex);
    return at.size();
  }
  Clock::time_point last() {
    std::lock_guard lock(mutex);
    return at.back();
  }
};

// The final text once the client sends stop, stamped as it goes to the socket.
peers::Script final_on_stop_stamped(const std::string& text, std::shared_ptr<FinalsSent> sent) {
  peers::Responder inner = peers::respond_with(
      {{peers::Trigger::Stop, {peers::Action::text(peers::msg::final_result(text, "en"))}}});
  return peers::Script{
      peers::Upgrade::Accept,
      {},
      [inner, sent](const peers::StreamConnection& so_far, const peers::ClientFrame& frame) {
        std::vector<peers::Action> actions = inner(so_far, frame);
        if (!actions.empty()) {
          std::lock_guard lock(sent->mutex);
          sent->at.push_back(Clock::now());
        }
        return actions;
      }};
}

void BM_FinalTextToTargetOnTheRealDesktop(benchmark::State& state) {
  const std::string text = final_text();
  const std::size_t chars = 200;
  auto sent = std::make_shared<FinalsSent>();
  bench::DesktopRoad road;
  road.stream().set_default_script(final_on_stop_stamped(text, sent));
  if (std::string error = road.open(true); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::string error;
  auto target = road.start_bench_target({"entry"}, &error);
  if (!target) {
    state.SkipWithError(error.c_str());
    return;
  }
  // One take: the span from the final's sending to the entry holding it; none when it went
  // wrong, with the reason in `error`.
  std::size_t takes = 0;
  auto one_take = [&]() -> std::optional<Clock::duration> {
    ++takes;
    if (!road.dictate()) {
      error = "a take was not started and stopped by the trigger\n" + road.log_tail();
      return std::nullopt;
    }
    nlohmann::json report;
    // Each take's text lands after the one before.
    const bool landed = road.wait_until(
        [&] {
          report = target->report();
          return report.is_object() && report.value("chars", 0u) >= takes * chars;
        },
        30s);
    const std::string held = report.is_object() ? report.value("text", std::string()) : "";
    if (!landed || sent->count() != takes || held.size() < text.size() ||
        held.compare(held.size() - text.size(), text.size(), text) != 0) {
      error =
          "the text did not land in the entry once and whole: \"" + held + "\"\n" + road.log_tail();
      return std::nullopt;
    }
    const Clock::time_point changed{std::chrono::nanoseconds(report.value("at_ns", 0LL))};
    // The paste's dance brings the person's clipboard back about a second after the keystroke;
    // the next take starts after it.
    (void)road.wait_until([] { return false; }, 1500ms);
    return changed - sent->last();
  };
  for (int i = 0; i < kDesktopWarmUp; ++i) {
    if (!one_take()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  bench::Spread spread;
  bench::Spread less_waits;
  for (auto _ : state) {
    auto span = one_take();
    if (!span) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*span).count());
    spread.add(*span);
    less_waits.add(*span - kPasteFixedWaits);
  }
  spread.report(state);
  state.counters["less_waits_p50_ms"] = less_waits.percentile(0.5);
  state.counters["less_waits_p95_ms"] = less_waits.percentile(0.95);
  state.counters["fixed_waits_ms"] =
      std::chrono::duration<double, std::milli>(kPasteFixedWaits).count();
  state.counters["chars"] = static_cast<double>(chars);
  road.stop();
}
BENCHMARK(BM_FinalTextToTargetOnTheRealDesktop)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq

BENCHMARK_MAIN();

// From a final text to the paste: a 200-character final text put into the controller's session
// events (the client's own channel, not the peer), on the Insert route into an editable field of
// the simulated desktop. Measured: the real time from the event's delivery on the main thread to
// the simulated application's receipt of the Command-V key-down. The controller runs on virtual
// time, so every wait the paste sequence prescribes passes at once and only the work is counted.
// Every 20 takes run on a new controller and peer after 10 takes of warm-up that are not
// counted. Goal: under 5 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hud/hud_fixture.h"
#include "os/sim/accessibility.h"
#include "os/sim/keyboard.h"
#include "os/sim/pasteboard.h"
#include "os/sim/synthetic_events.h"
#include "os/sim/text_field.h"
#include "os/sim/workspace.h"
#include "os/sim/world.h"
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

}  // namespace
}  // namespace tq

BENCHMARK_MAIN();

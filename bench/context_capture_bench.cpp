// What reading the focus and the context costs on the real desktop: the program's reader on
// AT-SPI (the real desktop's Accessibility part, with the window system's part as its fallback
// for windows off the bus, and the window system's running applications, whose frontmost is
// the active window's process, as the program installs them), asking a GTK 3 application of the
// desktop in its own process (tests/display/bench_target.py "labels": 300 labels in a grid above
// a focused entry holding a line of text), on an X display of the benchmark's own (Xvfb,
// openbox, a private session bus and accessibility bus). Each iteration is one call as a take
// makes it; the first call of a process, before the library has met the window's elements, is
// the counter first_ms.
//
//   BM_FocusSnapshot     the focus snapshot a take takes at its start and again before the
//                        delivery, on the main thread
//   BM_ContextPhaseOne   the context's first phase (application, focused field, the text around
//                        the caret), on the main thread before the session starts
//   BM_ContextPhaseTwo   the second phase (the window's visible text, every label of it, and
//                        the text around the field), on a background thread while the take
//                        records; the counter around_read is 1 where the text around the field
//                        was read
//
// Budgets, each on the 95th percentile, from the time limits the capture works under: every
// Accessibility call may take up to the 1 s messaging time-out, and each of the second phase's
// two walks is cut at 0.5 s, after which its text is thrown away.
//   - The second phase: under 250 ms, half of one walk's 0.5 s deadline, so the visible-text walk
//     ends with its text on a machine twice as slow or busy as this one.
//   - The first phase: under 50 ms, a tenth of that deadline. It does no walk (the Parts keep the
//     slow reads for the second phase) and it delays the start of the recording.
//   - The focus snapshot: under 25 ms, half the first phase's: a handful of the same reads, made
//     at the start and again between the final text and the paste.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "context/ax_reader.h"
#include "context/capture_blacklist.h"
#include "context/context_capture.h"
#include "desktop_road.h"
#include "os/desktop.h"
#include "os/sim/desktop.h"
#include "os/sim/world.h"
#include "os/x11/atspi_accessibility.h"
#include "os/x11/parts.h"
#include "spread.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "system/focus.h"

namespace tq {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLabels = 300;
// What the target's entry holds (tests/display/bench_target.py).
constexpr const char* kFieldText = "Notes on the figures above for the Zürich office";

// The desktop with the target in front, and the reader installed as the program installs it.
class ReaderDesktop {
 public:
  // Empty when everything came up, else what did not.
  std::string open() {
    std::string error;
    desktop_ = test::RealDesktop::start(home_.root() / "desktop", {}, &error);
    if (!desktop_) return error;
    try {
      a11y_ =
          std::make_unique<test::AccessibilityBus>(desktop_->bus(), desktop_->x().display_name());
    } catch (const std::exception& e) {
      return e.what();
    }
    // The library finds the accessibility bus through the session bus, and the window system's
    // parts the display, as on a desktop.
    env_.set("DBUS_SESSION_BUS_ADDRESS", desktop_->bus().address());
    env_.unset("AT_SPI_BUS_ADDRESS");
    env_.set("DISPLAY", desktop_->x().display_name());
    os::Desktop chosen = os::sim::simulated_desktop();
    chosen.accessibility = os::x11::atspi_accessibility(&windows_);
    chosen.answered_by.accessibility = "AT-SPI";
    chosen.workspace = os::x11::workspace_part();
    chosen.answered_by.workspace = "X11";
    os::install_desktop(chosen);

    auto env =
        test::program_env(home_.home().string(), home_.tmp().string(), home_.runtime().string());
    for (const auto& [name, value] : desktop_->env()) env[name] = value;
    for (const auto& [name, value] : test::AccessibilityBus::env()) env[name] = value;
    report_ = home_.root() / "labels.json";
    target_ = std::make_unique<test::ChildProcess>(
        "/usr/bin/python3", env,
        std::vector<std::string>{TQ_BENCH_TARGET, report_.string(), "labels",
                                 std::to_string(kLabels)});
    if (!target_->wait_for_output("ready", 30s))
      return "the target did not come up: " + target_->output();
    const long pid = target_->pid();
    const std::string display = desktop_->x().display_name();
    if (!test::eventually(
            [&] {
              const bench::FrontPids front = bench::front_pids(display);
              return front.active == pid && front.focused == pid;
            },
            20s)) {
      return "the target never came to the front";
    }
    // Until the toolkit has put its focused field on the bus.
    if (!test::eventually(
            [&] {
              auto found = insertion::system_focused_element();
              return found && found->pid == pid;
            },
            30s)) {
      return "the target's field never had the focus on the bus";
    }
    return {};
  }

  ~ReaderDesktop() {
    if (target_) {
      target_->send_signal(SIGTERM);
      (void)target_->wait_exit(5s);
    }
  }

  int target_pid() const { return target_->pid(); }

 private:
  os::sim::FreshWorld world_;
  test::TempHome home_;
  test::EnvGuard env_;
  // The window system's part for windows off the bus; the reader keeps its address.
  const os::AccessibilityPart windows_ = os::x11::accessibility_part();
  std::unique_ptr<test::RealDesktop> desktop_;
  std::unique_ptr<test::AccessibilityBus> a11y_;
  std::unique_ptr<test::ChildProcess> target_;
  std::filesystem::path report_;
};

// Runs the call that `prepare` makes once the desktop is up, once per iteration, and keeps each
// span; `check` says what is wrong with a result, empty when nothing. The first call is also
// reported alone.
// One desktop per process: the window system's part keeps its display connection.
ReaderDesktop& reader_desktop(std::string* error) {
  static ReaderDesktop desktop;
  static const std::string opened = desktop.open();
  *error = opened;
  return desktop;
}

template <class Prepare, class Check>
void measure(benchmark::State& state, Prepare prepare, Check check) {
  std::string error;
  ReaderDesktop& desktop = reader_desktop(&error);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto call = prepare();
  bench::Spread spread;
  std::optional<double> first_ms;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    auto result = call();
    const Clock::duration span = Clock::now() - start;
    if (std::string wrong = check(result, desktop); !wrong.empty()) {
      state.SkipWithError(wrong.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(span).count());
    spread.add(span);
    if (!first_ms) first_ms = std::chrono::duration<double, std::milli>(span).count();
  }
  spread.report(state);
  state.counters["first_ms"] = first_ms.value_or(0);
}

void BM_FocusSnapshot(benchmark::State& state) {
  measure(
      state, [] { return [] { return insertion::focus_snapshot(); }; },
      [](const insertion::FocusSnapshot& snapshot, const ReaderDesktop& desktop) -> std::string {
        if (snapshot.focus_class != insertion::FocusClass::Editable ||
            snapshot.pid != desktop.target_pid()) {
          return "the snapshot did not find the target's editable field";
        }
        return {};
      });
}
BENCHMARK(BM_FocusSnapshot)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_ContextPhaseOne(benchmark::State& state) {
  ax_reader::AxReader reader;
  context_capture::CaptureInputs inputs;
  measure(
      state,
      [&] {
        return [&] {
          return context_capture::capture_phase_one(reader, inputs,
                                                    std::chrono::system_clock::now());
        };
      },
      [](const context_capture::DictationContext& first, const ReaderDesktop&) -> std::string {
        const auto& cursor = first.context_metadata.context_quality;
        if (!cursor.contains("cursor_input") || cursor.at("cursor_input").status != "success" ||
            first.text_insertion_point.cursor_state.full_field_content != kFieldText) {
          return "the first phase did not read the target's field: app \"" +
                 first.active_application.app_name + "\", field \"" +
                 first.text_insertion_point.cursor_state.full_field_content + "\"";
        }
        return {};
      });
}
BENCHMARK(BM_ContextPhaseOne)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_ContextPhaseTwo(benchmark::State& state) {
  ax_reader::AxReader reader;
  context_capture::CaptureInputs inputs;
  bool around_read = false;
  measure(
      state,
      [&] {
        // The first phase's record, as the take hands it over; read once, not measured.
        auto first =
            context_capture::capture_phase_one(reader, inputs, std::chrono::system_clock::now());
        return [&reader, &inputs, first] {
          return context_capture::capture_phase_two(reader, inputs, first,
                                                    std::chrono::system_clock::now());
        };
      },
      [&around_read](const context_capture::DictationContext& second,
                     const ReaderDesktop&) -> std::string {
        const auto& stages = second.context_metadata.context_quality;
        around_read = stages.contains("surrounding_context") &&
                      stages.at("surrounding_context").status == "success";
        if (!stages.contains("visible_text") || stages.at("visible_text").status != "success" ||
            !second.visible_text ||
            second.visible_text->find("Item " + std::to_string(kLabels - 1) + ":") ==
                std::string::npos) {
          return "the second phase did not read every label of the window: " +
                 (stages.contains("visible_text")
                      ? stages.at("visible_text").status + " " +
                            stages.at("visible_text").error_code.value_or("") + " after " +
                            std::to_string(stages.at("visible_text").duration_ms) + " ms"
                      : "-") +
                 ", " + std::to_string(second.visible_text ? second.visible_text->size() : 0) +
                 " bytes, ending \"" +
                 (second.visible_text
                      ? second.visible_text->substr(second.visible_text->size() > 200
                                                        ? second.visible_text->size() - 200
                                                        : 0)
                      : std::string()) +
                 "\"";
        }
        return {};
      });
  state.counters["around_read"] = around_read ? 1 : 0;
}
BENCHMARK(BM_ContextPhaseTwo)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tq

BENCHMARK_MAIN();

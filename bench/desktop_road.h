#pragma once
// The program on a real desktop of the benchmark's own, driven as a person drives it: the
// desktop tests' harness (Xvfb with openbox, a private session bus, the development server's
// peers on loopback, the real talvo-quorl signed in and onboarded), a GTK 3 application of the
// desktop in its own process (tests/display/bench_target.py) holding the focus, and takes
// started and stopped by the trigger typed through XTest. The fixture runs outside a test: its
// checks report into GoogleTest's record of no test, and each step says whether it went.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accessibility_bus.h"
#include "base/files.h"
#include "real_desktop.h"
#include "support/process.h"
#include "x_front.h"

namespace tq::bench {

// The right Command of the default trigger, as the X server's key code.
inline constexpr unsigned kTriggerKeycode = 134;

// What the benchmarks do on the X display as a person would, and read of it: the desktop
// harness's own typing and reading.
using test::front_pids;
using test::FrontPids;
using test::type_chord;

// The benchmark's application of the desktop and the report it keeps.
class BenchTarget {
 public:
  BenchTarget(std::unique_ptr<test::ChildProcess> process, std::filesystem::path report)
      : process_(std::move(process)), report_(std::move(report)) {}
  ~BenchTarget() {
    process_->send_signal(SIGTERM);
    (void)process_->wait_exit(std::chrono::seconds(5));
  }
  BenchTarget(const BenchTarget&) = delete;
  BenchTarget& operator=(const BenchTarget&) = delete;

  pid_t pid() const { return process_->pid(); }
  std::string output() const { return process_->output(); }
  // Its last report; null before the first.
  nlohmann::json report() const {
    auto text = base::read_file(report_);
    return text ? nlohmann::json::parse(text.value(), nullptr, false) : nlohmann::json();
  }

 private:
  std::unique_ptr<test::ChildProcess> process_;
  std::filesystem::path report_;
};

class DesktopRoad : public test::RealDesktopTest {
 public:
  void TestBody() override {}
  using E2eTest::log_count;
  using E2eTest::stop;
  using E2eTest::wait_for_log;
  using E2eTest::wait_until;

  // The desktop, with its accessibility bus when `accessibility`, and the program started on it,
  // signed in and listening to the display's keys. Empty when it went, else what did not.
  std::string open(bool accessibility) {
    SetUp();
    if (HasFatalFailure()) return "the desktop did not start";
    if (accessibility) {
      try {
        a11y_ =
            std::make_unique<test::AccessibilityBus>(desktop_->bus(), desktop_->x().display_name());
      } catch (const std::exception& e) {
        return e.what();
      }
    }
    launch_and_onboard();
    if (HasFatalFailure()) return "the program did not start and sign in\n" + log_tail();
    if (!wait_for_log("system-wide keys from XInput2", std::chrono::seconds(30)))
      return "the program does not hear the display's keys\n" + log_tail();
    if (!wait_for_log("screen term dictionaries ready", std::chrono::seconds(60)))
      return "the segmenter was not built\n" + log_tail();
    return {};
  }

  // The benchmark target in `mode` (with its arguments), in front with the focus; none, with
  // the reason in `error`, when it did not come up.
  std::unique_ptr<BenchTarget> start_bench_target(const std::vector<std::string>& mode,
                                                  std::string* error) {
    auto env = home_env();
    for (const auto& [name, value] : desktop_->env()) env[name] = value;
    if (a11y_) {
      for (const auto& [name, value] : test::AccessibilityBus::env()) env[name] = value;
    }
    const std::filesystem::path report =
        home_.root() / ("bench-target-" + std::to_string(++targets_started_) + ".json");
    std::vector<std::string> argv{TQ_BENCH_TARGET, report.string()};
    argv.insert(argv.end(), mode.begin(), mode.end());
    auto process = std::make_unique<test::ChildProcess>("/usr/bin/python3", env, argv);
    if (!process->wait_for_output("ready", std::chrono::seconds(30))) {
      *error = "the benchmark's target did not come up: " + process->output();
      return nullptr;
    }
    auto target = std::make_unique<BenchTarget>(std::move(process), report);
    // A window manager gives a new window the focus a moment after it maps.
    const std::string display = desktop_->x().display_name();
    const long pid = target->pid();
    if (!wait_until(
            [&] {
              const FrontPids front = front_pids(display);
              return front.active == pid && front.focused == pid;
            },
            std::chrono::seconds(20))) {
      *error = "the benchmark's target never came to the front";
      return nullptr;
    }
    return target;
  }

  // One take by the trigger typed into the display: started, the microphone streamed, stopped.
  bool dictate() {
    const std::string display = desktop_->x().display_name();
    const std::size_t before = stream_.connections().size();
    if (!type_chord(display, {kTriggerKeycode})) return false;
    if (!wait_for_audio(before + 1)) return false;
    if (!type_chord(display, {kTriggerKeycode})) return false;
    return wait_for_stop(before);
  }

  // The person copies `text` in another application: xclip keeps the clipboard until another
  // client takes it. None when the copy did not reach the clipboard.
  std::unique_ptr<test::ChildProcess> copy_in_another_app(const std::string& text) {
    const std::filesystem::path file = home_.root() / "copied.txt";
    std::ofstream(file, std::ios::binary) << text;
    auto env = home_env();
    for (const auto& [name, value] : desktop_->env()) env[name] = value;
    auto process = std::make_unique<test::ChildProcess>(
        "/usr/bin/xclip", env,
        std::vector<std::string>{"-quiet", "-selection", "clipboard", "-t", "UTF8_STRING",
                                 file.string()});
    const bool there =
        wait_until([&] { return test::read_clipboard(desktop_->x().display_name(), "") == text; },
                   std::chrono::seconds(10));
    if (!there) return nullptr;
    return process;
  }

  pid_t program_pid() const { return program_->pid(); }

  std::string log_tail() const {
    const std::string text = log_text();
    return text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  }

  peers::RecognitionPeer& stream() { return stream_; }

 private:
  std::unique_ptr<test::AccessibilityBus> a11y_;
  int targets_started_ = 0;
};

}  // namespace tq::bench

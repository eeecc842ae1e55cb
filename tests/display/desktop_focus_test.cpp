// Where a dictation lands on the real desktop with Accessibility: a place that takes no text
// (a read-only field) gets the text on the copied card instead of a blind paste, a terminal,
// which shows nothing on the accessibility bus, still gets its paste; and an application that
// stops answering during a take (SIGSTOP) neither holds the take nor the program.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "accessibility_bus.h"
#include "accessible_desktop.h"
#include "e2e/e2e_fixture.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long an application that ran into the time-out is left out of the reads before it is
// asked again.
constexpr auto kLeftOutFor = 5s;

class DesktopFocus : public AccessibleDesktopTest {
 protected:
  std::size_t time_outs_of(pid_t pid) const { return accessibility_time_outs(log_text(), pid); }
};

TEST_F(DesktopFocus, ATerminalStaysInsertOnlyAndAReadOnlyFieldGetsTheCopiedCard) {
  const std::string spoken = e2e::kSpoken;
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto copied = copy_in_another_app("mine");

  // A program in the terminal that keeps every byte it reads, line editing off.
  auto terminal =
      start_app({"/usr/bin/xterm", "-e", "/bin/sh", "-c", "stty raw -echo; exec cat > '{}'"}, "");
  ASSERT_NO_FATAL_FAILURE(dictate());
  EXPECT_TRUE(wait_until([&] { return terminal->text() == spoken; }))
      << "received: \"" << terminal->text() << "\"\n"
      << log_text();
  EXPECT_GE(log_count("with focused window → insert-only"), 1u) << log_text();
  ASSERT_TRUE(wait_until([&] { return read_clipboard() == "mine"; })) << log_text();

  const std::string shown = "Figures for the Zürich office, 第三季度";
  auto read_only = start_gtk(shown, 7, "read-only");
  ASSERT_NO_FATAL_FAILURE(dictate());
  EXPECT_TRUE(wait_for_log("result: route=copied_card target not editable target=not editable"))
      << log_text();
  EXPECT_TRUE(wait_for_log("result: copying text to clipboard and opening the copied card"))
      << log_text();
  EXPECT_TRUE(wait_until([&] { return read_clipboard() == spoken; })) << log_text();
  EXPECT_TRUE(wait_until([&] { return program_shows_window(300); })) << log_text();
  EXPECT_GE(log_count("→ not editable"), 1u) << log_text();
  EXPECT_EQ(log_count("synthesize ⌘V"), 0u) << log_text();
  EXPECT_EQ(read_only->text(), shown);
  EXPECT_EQ(terminal->text(), spoken);
}

// The GTK target is stopped while the person speaks: the first read of it after that waits the
// program's time-out, and every read after fails at once while it is left out, so the program
// answers between its turns throughout, and the take ends in the history with its text and its
// result delivered. Each turn and the take are measured in the time-outs they met, as the
// program logs them, not on a clock that a loaded machine slows.
TEST_F(DesktopFocus, ATakeWhoseTargetIsStoppedStillEndsWithinTheTimeOuts) {
  const std::string spoken = e2e::kSpoken;
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  auto app = start_gtk("", 0);
  const std::size_t before = stream_.connections().size();
  ASSERT_NO_FATAL_FAILURE(type_chord({kRightSuperKey}));
  ASSERT_TRUE(wait_for_audio(before + 1)) << log_text();
  app->process->send_signal(SIGSTOP);
  const auto stopped = Clock::now();
  const std::size_t time_outs_before = time_outs_of(app->pid());
  ASSERT_NO_FATAL_FAILURE(type_chord({kRightSuperKey}));

  // The program answers its control channel only between its turns: the time-outs logged while
  // an answer was awaited are those the turn before it held.
  std::size_t most_in_a_turn = 0;
  std::size_t asked = 0;
  const auto delivered = [&] {
    return log_count("result: paste succeeded") + log_count("result: copying text to clipboard") +
           log_count("result: paste failed");
  };
  std::size_t unanswered = 0;
  const bool ended_in_time = wait_until(
      [&] {
        const std::size_t earlier = time_outs_of(app->pid());
        unanswered += ask({{"cmd", "frontmost"}})["ok"] != true;
        most_in_a_turn = std::max(most_in_a_turn, time_outs_of(app->pid()) - earlier);
        ++asked;
        return delivered() > 0;
      },
      // A target that answers nothing after the paste's keystroke is waited for up to a minute
      // (a busy one reads late), then the copied card comes.
      100s);
  const auto ended = Clock::now() - stopped;
  ASSERT_TRUE(ended_in_time) << "the take never delivered its result\n" << log_text();
  EXPECT_EQ(unanswered, 0u);
  const auto rows = history();
  EXPECT_TRUE(std::any_of(
      rows.begin(), rows.end(),
      [&](const e2e::HistoryRow& row) { return row.status == "ok" && row.cleaned_text == spoken; }))
      << rows.size() << " rows\n"
      << log_text();
  // No turn holds two time-outs, however long a loaded machine makes each.
  EXPECT_LE(most_in_a_turn, 1u) << asked << " answers\n" << log_text();
  // The application costs one time-out, and one more for each time it is asked again once left
  // out: the longer the take took, the more it may have met, never one for each read. The main
  // thread stops waiting at its budget, so the reader may log the time-out it met only after the
  // result was delivered.
  EXPECT_TRUE(wait_until([&] { return time_outs_of(app->pid()) > time_outs_before; }, 10s))
      << log_text();
  const std::size_t met = time_outs_of(app->pid()) - time_outs_before;
  EXPECT_GE(met, 1u) << log_text();
  EXPECT_LE(met, 1 + static_cast<std::size_t>(ended / kLeftOutFor)) << log_text();
  RecordProperty("time_outs", static_cast<int>(met));
  RecordProperty(
      "delivered_after_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(ended).count()));

  // The text reached the person one way or the other: in the field once the application runs
  // again, or on the clipboard with the copied card.
  app->process->send_signal(SIGCONT);
  EXPECT_TRUE(wait_until([&] { return app->text() == spoken || read_clipboard() == spoken; }))
      << "received: \"" << app->text() << "\"\n"
      << log_text();
}

}  // namespace
}  // namespace tq::test

// A window of thousands of elements on the real desktop: the program's reads of it leave the
// application free to take the person's paste, and every paste ends one way only: the text lands
// once with no copied card, or the copied card holds it and it never lands afterwards (the person
// would paste it a second time).

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accessible_desktop.h"
#include "e2e/e2e_fixture.h"

namespace tq::test {
namespace {

using namespace std::chrono_literals;

constexpr int kTakes = 5;
constexpr int kLabels = 20'000;
constexpr unsigned kEscapeKey = 9;
// Longer than any read of the window and any wait of a paste for its target: a text that has not
// landed by then after its card never will.
constexpr auto kLateArrival = 70s;
// GTK lays all the labels out before the window shows: on a loaded machine that alone took over
// three minutes.
constexpr auto kLabelsAppear = 600s;

class DesktopBusy : public AccessibleDesktopTest {
 protected:
  void SetUp() override {
    AccessibleDesktopTest::SetUp();
    if (HasFatalFailure()) return;
    answer_takes_with(std::vector<std::string>(kTakes, e2e::kSpoken));
  }

  // What the program logged of its focus searches, and how long the application's main loop was
  // kept from turning, for the reader of the test's output.
  void report(const DesktopApp& app) {
    std::istringstream log(log_text());
    for (std::string line; std::getline(log, line);) {
      if (line.find("AT-SPI: focus search of pid=") != std::string::npos ||
          line.find("to answer → left out") != std::string::npos ||
          line.find("paste: target pid=") != std::string::npos) {
        std::cout << line << "\n";
      }
    }
    std::ifstream busy(app.received.string() + ".busy");
    std::cout << "the application's main loop held (ms, ended at ms since ready):\n"
              << busy.rdbuf() << std::flush;
  }
};

TEST_F(DesktopBusy, AWindowOfTwentyThousandLabelsTakesEachPasteOnceOrLeavesItOnTheCardAlone) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  ASSERT_TRUE(wait_for_log("system-wide keys from XInput2")) << log_text();
  // The labels above the focused entry, so that a search of the window in the order of its tree
  // meets all of them before the entry.
  auto app =
      start_app({"/usr/bin/python3", TQ_LABELS_TARGET, "{}", std::to_string(kLabels), "before"},
                "ready", {}, kLabelsAppear);
  ASSERT_FALSE(HasFailure()) << log_text();
  std::string landed;
  int served = 0;
  for (int take = 0; take < kTakes; ++take) {
    SCOPED_TRACE("take " + std::to_string(take + 1));
    const std::size_t cards = log_count("card: opening severity=Copied");
    const std::size_t pasted = log_count("result: paste succeeded");
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(wait_until(
        [&] {
          return log_count("result: paste succeeded") > pasted ||
                 log_count("card: opening severity=Copied") > cards;
        },
        120s))
        << log_text();
    if (log_count("result: paste succeeded") > pasted) {
      ++served;
      landed += e2e::kSpoken;
      EXPECT_TRUE(wait_until([&] { return app->text() == landed; }, 60s))
          << "received: \"" << app->text() << "\"\n"
          << log_text();
      EXPECT_EQ(log_count("card: opening severity=Copied"), cards) << log_text();
    } else {
      // The card holds the text; the application must not get it as well.
      std::this_thread::sleep_for(kLateArrival);
      EXPECT_EQ(app->text(), landed) << "the text landed after its copied card\n" << log_text();
      ASSERT_NO_FATAL_FAILURE(type_chord({kEscapeKey}));
    }
    EXPECT_TRUE(wait_until([&] { return !program_shows_window(300); }, 60s)) << log_text();
  }
  EXPECT_EQ(app->text(), landed);
  std::cout << served << " of " << kTakes << " takes served\n";
  report(*app);
}

}  // namespace
}  // namespace tq::test

// Takes back to back, as a person dictates sentence after sentence: each take starts the moment
// the previous one's text lands, or a little later, while that paste is still bringing the
// person's clipboard back and its edit is being tracked. Every take is heard, stopped and
// pasted, in order, each with its history row.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tq::e2e {
namespace {

class BackToBack : public E2eTest {
 protected:
  static std::string sentence(std::size_t n) {
    return "Sentence number " + std::to_string(n + 1) + " is here.";
  }

  // One take for each pause: its first tap goes out that long after the previous text landed.
  void dictate_in_a_row(const std::vector<std::chrono::milliseconds>& pauses) {
    ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
    const std::string mine = "the person's own copied words";
    copy_as_the_person(mine);
    focus_editor();
    for (std::size_t n = 0; n < pauses.size(); ++n) {
      stream_.push_script(peers::final_on_stop(sentence(n)));
    }

    const std::size_t first = stream_.connections().size();
    std::string expected;
    for (std::size_t n = 0; n < pauses.size(); ++n) {
      SCOPED_TRACE("take " + std::to_string(n + 1) + ", " + std::to_string(pauses[n].count()) +
                   " ms after the previous text");
      // Reading the program's output meanwhile, so that it never waits on a full pipe.
      if (pauses[n].count() > 0) (void)wait_until([] { return false; }, pauses[n]);
      const std::size_t take = first + n;
      tap({kRightCommand});
      ASSERT_TRUE(wait_for_audio(take + 1)) << "the take did not start\n" << log_text();
      tap({kRightCommand});
      ASSERT_TRUE(wait_for_stop(take)) << "the stop tap was not seen\n" << log_text();
      const std::string before = expected;
      expected += sentence(n);
      ASSERT_TRUE(wait_until([&] { return field() != before; })) << "the paste never completed\n"
                                                                 << log_text();
      ASSERT_EQ(field(), expected);
    }

    EXPECT_TRUE(wait_until([&] { return pasteboard() == mine; }))
        << pasteboard().value_or("(none)");
    EXPECT_EQ(field(), expected);
    auto rows = history();
    ASSERT_EQ(rows.size(), pauses.size());
    for (std::size_t n = 0; n < rows.size(); ++n) {
      EXPECT_EQ(rows[n].status, "ok") << n;
      EXPECT_EQ(rows[n].cleaned_text, sentence(n)) << n;
    }
    EXPECT_EQ(log_count("result: paste succeeded"), pauses.size()) << log_text();
  }
};

TEST_F(BackToBack, TenTakesEachStartedTheMomentThePreviousTextLandedAllLandInOrder) {
  dictate_in_a_row(std::vector<std::chrono::milliseconds>(10, 0ms));
}

// Across the previous paste's wait to restore the clipboard and the first seconds of its edit
// tracking.
TEST_F(BackToBack, TakesStartedAtAnyMomentAfterThePreviousTextAllLandInOrder) {
  dictate_in_a_row({0ms, 150ms, 500ms, 900ms, 1000ms, 1300ms, 1700ms, 2100ms, 2500ms});
}

// An editor that reads the pasteboard late, and the next take's text already there: each take's
// text lands once, in order, and the person's clipboard is back once both have been read.
TEST_F(BackToBack, AnEditorThatReadsLateGetsEachTakesOwnTextOnce) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  const std::string mine = "the person's own copied words";
  copy_as_the_person(mine);
  focus_editor();
  const int delays_ms[] = {500, 1500, 3000};
  std::string expected;
  std::size_t takes = 0;
  for (int delay : delays_ms) {
    SCOPED_TRACE("the editor reads " + std::to_string(delay) + " ms after the keystroke");
    must({{"cmd", "editor_reads"}, {"after_ms", delay}});
    for (int pair = 0; pair < 2; ++pair) {
      stream_.push_script(peers::final_on_stop(sentence(takes)));
      expected += sentence(takes);
      speak();
      ++takes;
      // The next take starts once this one's keystroke went out, before the editor read.
      ASSERT_TRUE(wait_until([&] { return log_count("result: paste succeeded") == takes; }))
          << log_text();
    }
    ASSERT_TRUE(wait_until([&] { return field() == expected; }, 30s)) << field();
    EXPECT_TRUE(wait_until([&] { return pasteboard() == mine; }))
        << pasteboard().value_or("(none)");
  }
  EXPECT_EQ(field(), expected);
  const auto rows = history();
  ASSERT_EQ(rows.size(), takes);
  for (std::size_t n = 0; n < takes; ++n) EXPECT_EQ(rows[n].cleaned_text, sentence(n)) << n;
}

}  // namespace
}  // namespace tq::e2e

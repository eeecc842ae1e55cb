// Takes back to back, as a person dictates sentence after sentence: each take starts the moment
// the previous one's text lands, while that paste is still bringing the person's clipboard back
// and its edit is being tracked. Every take is heard, stopped and pasted, in order, each with
// its history row.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tq::e2e {
namespace {

using BackToBack = E2eTest;

constexpr int kTakes = 10;

std::string sentence(int n) { return "Sentence number " + std::to_string(n + 1) + " is here."; }

TEST_F(BackToBack, TenTakesEachStartedTheMomentThePreviousTextLandedAllLandInOrder) {
  ASSERT_NO_FATAL_FAILURE(launch_and_onboard());
  const std::string mine = "the person's own copied words";
  copy_as_the_person(mine);
  focus_editor();

  std::string expected;
  for (int n = 0; n < kTakes; ++n) {
    stream_.push_script(peers::final_on_stop(sentence(n)));
  }
  const std::size_t first = stream_.connections().size();
  for (int n = 0; n < kTakes; ++n) {
    SCOPED_TRACE("take " + std::to_string(n + 1));
    const std::size_t take = first + static_cast<std::size_t>(n);
    tap({kRightCommand});
    ASSERT_TRUE(wait_for_audio(take + 1)) << "the take did not start\n" << log_text();
    tap({kRightCommand});
    ASSERT_TRUE(wait_for_stop(take)) << "the stop tap was not seen\n" << log_text();
    const std::string before = expected;
    expected += sentence(n);
    // The next take's first tap goes out the moment this text is in the field.
    ASSERT_TRUE(wait_until([&] { return field() != before; })) << "the paste never completed\n"
                                                               << log_text();
    ASSERT_EQ(field(), expected);
  }

  EXPECT_TRUE(wait_until([&] { return pasteboard() == mine; })) << pasteboard().value_or("(none)");
  EXPECT_EQ(field(), expected);
  auto rows = history();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kTakes));
  for (int n = 0; n < kTakes; ++n) {
    EXPECT_EQ(rows[n].status, "ok") << n;
    EXPECT_EQ(rows[n].cleaned_text, sentence(n)) << n;
  }
  EXPECT_EQ(log_count("paste succeeded"), static_cast<std::size_t>(kTakes)) << log_text();
}

}  // namespace
}  // namespace tq::e2e

/*
 * Checks the rules behind the capsule's display and hotkeys with plain inputs and expected
 * results. Elapsed time, levels and phases are passed in as arguments, so no view, clock or
 * fixture is needed.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "hud/capsule_state.h"

namespace tq::hud {
namespace {

using namespace std::chrono_literals;

// Up to 70 % of the predicted time progress is the elapsed share, so 350 of 1000 ms gives 0.35. A
// prediction of 0 gives the same result as 1 ms.
TEST(ProgressCurve, LinearToTheKneeThenCreepsTowardsTheCeiling) {
  struct Case {
    base::Duration elapsed;
    std::uint64_t predicted;
    float expected;
  };
  const Case cases[] = {
      {350ms, 1000, 0.35f}, {700ms, 1000, 0.70f}, {1400ms, 1000, 0.7971f}, {2000ms, 1000, 0.8317f},
      {0ms, 1000, 0.0f},    {1ms, 0, 0.7527f},    {1ms, 1, 0.7527f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(progress_at(c.elapsed, c.predicted), c.expected, 5e-4)
        << c.elapsed.count() << " " << c.predicted;
  }
  EXPECT_LT(progress_at(5s, 1000), 0.86f);
  // After so long the float may round to the ceiling itself, so equality is allowed here.
  EXPECT_LE(progress_at(10h, 1000), 0.86f);
  // Continuous at the knee, and flatter after it.
  EXPECT_NEAR(progress_at(701ms, 1000), 0.70021f, 1e-5);
}

// A step covers 56 % of the way up but 13 % of the way down, so 0.56 falls to 0.4872. Negative
// input counts as 0.
TEST(LevelSmoothing, RisesFastAndFallsSlowly) {
  EXPECT_FLOAT_EQ(smooth_level(0.0f, 1.0f), 0.56f);
  EXPECT_FLOAT_EQ(smooth_level(0.56f, 0.0f), 0.56f - 0.56f * 0.13f);
  EXPECT_FLOAT_EQ(smooth_level(0.0f, 7.0f), 0.56f);  // clamped to 1
  EXPECT_FLOAT_EQ(smooth_level(0.5f, -1.0f), 0.5f - 0.5f * 0.13f);
}

// Processing is where frozen decides between Unfinished and Typeset.
TEST(ExitStyle, FollowsThePhaseTheCapsuleLeaves) {
  struct Case {
    CapturePhase phase;
    bool frozen;
    ExitStyle expected;
  };
  const Case cases[] = {
      {CapturePhase::None, false, ExitStyle::Blank},
      {CapturePhase::Armed, false, ExitStyle::Voice},
      {CapturePhase::Capturing, true, ExitStyle::Voice},
      {CapturePhase::Stopping, false, ExitStyle::Voice},
      {CapturePhase::Processing, false, ExitStyle::Unfinished},
      {CapturePhase::Processing, true, ExitStyle::Typeset},
      {CapturePhase::Done, false, ExitStyle::Typeset},
      {CapturePhase::Leaving, false, ExitStyle::Unfinished},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit_style_for(c.phase, c.frozen, ExitStyle::Unfinished), c.expected)
        << static_cast<int>(c.phase);
  }
}

// Inserting withholds Escape even from a retry in the foreground, but a shown card turns on both
// keys even then.
TEST(HotkeyRule, EscapeWhileAnythingCanBeCancelledCopyOnlyWithACard) {
  using B = BusyState;
  struct Case {
    HotkeyInputs in;
    HotkeyState expected;
  };
  const Case cases[] = {
      {{false, B::Idle, false, false}, {false, false}},
      {{true, B::Idle, false, false}, {true, true}},
      {{false, B::Recording, false, false}, {true, false}},
      {{false, B::Processing, false, false}, {true, false}},
      {{false, B::Inserting, false, false}, {false, false}},
      {{false, B::Idle, true, false}, {true, false}},
      {{false, B::Inserting, true, false}, {false, false}},
      {{false, B::Idle, false, true}, {true, false}},
      {{true, B::Inserting, false, false}, {true, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hotkey_rule(c.in), c.expected)
        << c.in.card_shown << static_cast<int>(c.in.busy) << c.in.retry_owns_foreground
        << c.in.preflight_pending;
  }
}

// The first number is the kind of face, which keeps equal counters of different kinds apart.
TEST(PhaseKey, HiddenHasNoKey) {
  EXPECT_FALSE(key_of(PhaseHidden{}).has_value());
  EXPECT_EQ(key_of(PhaseRecording{kKeyRetry, 4}), (PhaseKey{1, 4}));
  EXPECT_EQ(key_of(PhaseErrorFace{"Error", std::nullopt, 7}), (PhaseKey{2, 7}));
  PhaseCancelled cancelled;
  cancelled.n = 9;
  EXPECT_EQ(key_of(cancelled), (PhaseKey{3, 9}));
}

}  // namespace
}  // namespace tq::hud

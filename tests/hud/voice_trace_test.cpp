/*
 * Checks the history of voice levels behind the moving trace, the clock that places HUD times on
 * the audio, and the trace rebuilt from a stored recording. Samples go in through observe(),
 * snapshot() turns their age into x positions that move right from the left edge, and freeze()
 * fixes the picture for good. Times are passed in, so nothing here waits.
 */
#include "hud/voice_trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace tq::capsule {
namespace {

using namespace std::chrono_literals;

// Compared exactly, because the positions are computed in float and a value rounded another way
// would shift them. The pitch is a quarter of the speed, 16.2 / 4 = 4.05, and the width is 81 −
// 20.7 = 60.3.
TEST(VoiceTrace, GridConstantsKeepTheirSinglePrecisionValues) {
  EXPECT_EQ(TRAVEL_SPEED, 16.199999f);
  EXPECT_EQ(DOT_PITCH, 4.0499997f);
  EXPECT_EQ(TRACE_LEFT, 20.699999f);
  EXPECT_EQ(TRACE_RIGHT, 81.0f);
  EXPECT_EQ(TRACE_WIDTH, 60.300003f);
  EXPECT_EQ(SNAPSHOT_FAR_LIMIT, 82.8f);
}

TEST(VoiceTrace, IgnoresSamplesNotStrictlyLaterThanTheNewest) {
  VoiceQuorlHistory h;
  h.observe(100ms, 0.9f, 0.9f);
  h.observe(100ms, 0.9f, 0.9f);
  h.observe(50ms, 0.9f, 0.9f);
  ASSERT_EQ(h.points().size(), 1u);
  h.observe(133ms, 0.9f, 0.9f);
  EXPECT_EQ(h.points().size(), 2u);
}

// Before the voice starts, each quiet sample replaces the one before, so the last, at 5 × 33 = 165
// ms, is left. Once voiced, quiet samples are kept as well: 165, 198 and 231 ms.
TEST(VoiceTrace, KeepsOnlyTheNewestPointUntilTheVoiceStarts) {
  VoiceQuorlHistory h;
  for (int i = 0; i < 6; ++i) h.observe(std::chrono::milliseconds(33 * i), 0.05f, 0.05f);
  EXPECT_FALSE(h.voiced());
  ASSERT_EQ(h.points().size(), 1u);
  EXPECT_EQ(h.points().back().at, 165ms);

  h.observe(198ms, 0.9f, 0.9f);
  h.observe(231ms, 0.0f, 0.0f);
  EXPECT_TRUE(h.voiced());
  EXPECT_EQ(h.points().size(), 3u);
}

TEST(VoiceTrace, QuietSampleRightAfterALoudOneIsHeldUp) {
  VoiceQuorlHistory h;
  h.observe(0ms, 1.0f, 1.0f);
  h.observe(33ms, 0.0f, 0.0f);
  h.observe(200ms, 0.0f, 0.0f);
  const auto& p = h.points();
  EXPECT_FLOAT_EQ(p[0].shown, 1.0f);
  EXPECT_EQ(p[1].level, 0.0f);
  EXPECT_GT(p[1].shown, 0.0f);  // within 108 ms of the loud point
  EXPECT_EQ(p[2].shown, 0.0f);  // beyond it
}

TEST(VoiceTrace, SnapshotPlacesTheNewestAudioAtTheLeftEdgeAndMovesRight) {
  VoiceQuorlHistory empty;
  VoiceSnapshot none = empty.snapshot(5s);
  EXPECT_TRUE(none.points.empty());
  EXPECT_EQ(none.phase, 0.0f);

  VoiceQuorlHistory h;
  h.observe(0ms, 0.9f, 0.9f);
  h.observe(1000ms, 0.9f, 0.9f);
  VoiceSnapshot now = h.snapshot(1000ms);
  ASSERT_EQ(now.points.size(), 2u);
  EXPECT_FLOAT_EQ(now.points[0].x, TRACE_LEFT);
  // The older point is one second behind the newest, so it lies one second of travel, 16.2, to the
  // right.
  EXPECT_FLOAT_EQ(now.points[1].x, TRACE_LEFT + TRAVEL_SPEED);
  VoiceSnapshot later = h.snapshot(1500ms);
  EXPECT_FLOAT_EQ(later.points[0].x, TRACE_LEFT + TRAVEL_SPEED / 2);
}

TEST(VoiceTrace, FreezeAdvancesOnceAndThenStandsStill) {
  VoiceQuorlHistory h;
  h.observe(0ms, 0.9f, 0.9f);
  h.freeze(500ms);
  EXPECT_TRUE(h.frozen());
  EXPECT_FLOAT_EQ(h.travel(), TRAVEL_SPEED / 2);
  // After the freeze both calls are ignored, and a snapshot no longer depends on the time it is
  // asked for.
  h.observe(600ms, 0.9f, 0.9f);
  h.freeze(2s);
  EXPECT_EQ(h.points().size(), 1u);
  EXPECT_EQ(h.snapshot(1s), h.snapshot(9s));
}

TEST(VoiceTrace, OldPointsFallOutBehindTheWindow) {
  VoiceQuorlHistory h;
  for (int i = 0; i < 200; ++i) h.observe(std::chrono::milliseconds(33 * i), 0.9f, 0.9f);
  ASSERT_GE(h.points().size(), 2u);
  // Index 1 is checked, not 0, since one point beyond the window may be kept. The 199 steps of 33
  // ms travel about 106, well over the width of 60.3, so old points must have gone.
  EXPECT_GE(h.points()[1].travel, h.travel() - TRACE_WIDTH - 1.0f);
  EXPECT_LT(h.points().size(), 200u);
}

TEST(CaptureClock, ProjectsBetweenSamplesAndNeverRunsBehindOne) {
  CaptureClock clock;
  EXPECT_EQ(clock.now(5s), 0ms);
  clock.observe(100ms, 0ms);
  EXPECT_EQ(clock.now(50ms), 150ms);
  clock.observe(120ms, 10ms);  // ahead of the projection (110 ms): re-anchored
  EXPECT_EQ(clock.now(10ms), 120ms);
  clock.observe(130ms, 100ms);  // behind the projection (210 ms): kept
  EXPECT_EQ(clock.now(100ms), 210ms);
  EXPECT_EQ(clock.now(0ms), 130ms);  // an earlier HUD time still gives the latest sample
}

TEST(RetryTrace, SilentShortOrEmptyRecordingsGiveThePlaceholder) {
  // No bytes, digital silence, and a single byte that is not even one 16-bit sample. Each gives
  // the same 72 points, the last at 71 × 33 = 2343 ms.
  const std::vector<std::vector<std::uint8_t>> cases = {
      {}, std::vector<std::uint8_t>(4000, 0), {7}};
  for (const auto& bytes : cases) {
    VoiceQuorlHistory h = VoiceQuorlHistory::from_retry_pcm_s16le(bytes);
    EXPECT_TRUE(h.frozen());
    EXPECT_TRUE(h.voiced());
    ASSERT_EQ(h.points().size(), 72u) << bytes.size();
    EXPECT_EQ(h.points().front().at, 0ms);
    EXPECT_EQ(h.points().back().at, 2343ms);
    EXPECT_NEAR(h.travel(), 2.343f * TRAVEL_SPEED, 1e-4);
  }
}

TEST(RetryTrace, ChunksOf33MillisecondsAndALastShortOne) {
  // 1056 bytes are 528 samples, 33 ms at 16 kHz, and make the first point. The byte left over
  // still makes a point at 33 ms, with level 0 because it holds no whole sample.
  std::vector<std::uint8_t> bytes(1057, 0x7F);  // loud samples, then one lone byte
  VoiceQuorlHistory h = VoiceQuorlHistory::from_retry_pcm_s16le(bytes);
  ASSERT_EQ(h.points().size(), 2u);
  EXPECT_EQ(h.points()[0].at, 0ms);
  EXPECT_FLOAT_EQ(h.points()[0].level, 1.0f);
  EXPECT_EQ(h.points()[1].at, 33ms);
  EXPECT_EQ(h.points()[1].level, 0.0f);
  EXPECT_TRUE(h.frozen());
}

}  // namespace
}  // namespace tq::capsule

/*
 * Checks the drawing maths of the capsule's trace: baseline dots, the composed frame, voice
 * strokes and typeset marks. Tests fill a VoiceSnapshot or FrameInputs by hand and compare what
 * comes back, with no window involved. Many comparisons are exact on floats, so reordering the
 * arithmetic in the drawing code can fail them even where nothing would look different.
 */
#include "capsule/trace_drawing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace tq::capsule {
namespace {

using std::chrono::milliseconds;

// Takes x first, unlike TracePoint, which starts with the time; the tests here leave the time at
// 0.
TracePoint point(float x, float shown, float level, int at_ms = 0) {
  return TracePoint{milliseconds(at_ms), x, shown, level};
}

TEST(ArmingDots, AreTheFifteenFixedPositions) {
  // Dots are 4.05 apart: 22.05 + 14 * 4.05 = 78.75. Digits such as 26.099998 are float results and
  // are compared exactly.
  const std::vector<float> expected = {22.05f,     26.099998f, 30.149998f, 34.199997f, 38.249996f,
                                       42.299995f, 46.349995f, 50.399994f, 54.449993f, 58.499992f,
                                       62.54999f,  66.59999f,  70.649994f, 74.7f,      78.75f};
  EXPECT_EQ(arming_baseline_dots(), expected);
  EXPECT_EQ(voice_baseline_dots(VoiceSnapshot{}), expected);
}

TEST(BaselineDots, ScrollWithThePhaseAndGiveWayToStrokes) {
  VoiceSnapshot snap;
  snap.phase = 2.0f;
  const auto free = voice_baseline_dots(snap);
  ASSERT_FALSE(free.empty());
  EXPECT_EQ(free.front(), 2.0f + 22.05f);

  // A loud stroke from 30 to 40 hides the dots within 0.99 of it.
  for (float x = 30; x <= 40; x += 1) snap.points.push_back(point(x, 0.6f, 0.6f));
  // The covered range is 29.01 to 40.99, so of the dots shifted by 2 those near 32.15, 36.2 and
  // 40.25 go, while 28.1 stays.
  for (float d : voice_baseline_dots(snap)) EXPECT_TRUE(d < 30 - 0.99f || d > 40 + 0.99f) << d;
  EXPECT_LT(voice_baseline_dots(snap).size(), free.size());
}

struct ModeCase {
  TraceMode mode;
  std::uint32_t finishing;
  ExitStyle exit;
  ButtonSet buttons;
  DotStyle dot;
};

TEST(ComposeFrame, ButtonsAndDotFollowTheMode) {
  // Two modes need more than the mode itself: Processing loses its cancel button once finishing is
  // set, and Leaving keeps a dot or not by exit style. The last row is a value outside the listed
  // modes, which gets no buttons and a muted dot.
  const ModeCase cases[] = {
      {TraceMode::None, 0, ExitStyle::Blank, ButtonSet::None, DotStyle::Muted},
      {TraceMode::Armed, 0, ExitStyle::Blank, ButtonSet::CancelOnly, DotStyle::Dim},
      {TraceMode::Capturing, 0, ExitStyle::Blank, ButtonSet::CancelConfirm, DotStyle::Pulse},
      {TraceMode::Stopping, 0, ExitStyle::Blank, ButtonSet::CancelConfirm, DotStyle::Pulse},
      {TraceMode::Processing, 0, ExitStyle::Blank, ButtonSet::CancelOnly, DotStyle::Muted},
      {TraceMode::Processing, 1, ExitStyle::Blank, ButtonSet::None, DotStyle::Muted},
      {TraceMode::Done, 0, ExitStyle::Blank, ButtonSet::None, DotStyle::Muted},
      {TraceMode::Leaving, 0, ExitStyle::Voice, ButtonSet::None, DotStyle::None},
      {TraceMode::Leaving, 0, ExitStyle::Typeset, ButtonSet::None, DotStyle::Muted},
      {static_cast<TraceMode>(9), 0, ExitStyle::Blank, ButtonSet::None, DotStyle::Muted},
  };
  for (const auto& c : cases) {
    FrameInputs in;
    in.mode = c.mode;
    in.finishing = c.finishing;
    in.exit_style = c.exit;
    in.clock_s = 1.5f;
    const CapsuleFrame f = compose_frame(in);
    EXPECT_EQ(f.buttons, c.buttons) << int(c.mode);
    EXPECT_EQ(f.dot_style, c.dot) << int(c.mode);
    EXPECT_EQ(f.hover, 0);
    EXPECT_EQ(f.hover_zone, HoverZone::None);
    EXPECT_EQ(f.clock_s, 1.5f);
    EXPECT_EQ(f.exit_style, c.exit);
  }
}

TEST(ComposeFrame, ProcessingProgress) {
  struct Case {
    std::uint64_t expected_ms;
    float mode_elapsed_ms;
    std::uint32_t finishing;
    float finish_from;
    float finish_elapsed_ms;
    float progress;
  };
  // Elapsed time is cut to whole milliseconds and an expected time of 0 counts as 1. The share is
  // linear up to 0.7 (350.7 of 1000 gives 0.35), then follows 0.86 - 0.16 * exp(-(share - 0.7) /
  // 0.75), which starts at 0.7 so there is no jump; a share of 1 gives about 0.753. Finishing runs
  // from finish_from to 1 in 200 ms: 0.5 + 0.5 * 100 / 200 = 0.75.
  const Case cases[] = {
      {0, 0.5f, 0, 0, 0, 0},
      {1, 0.9f, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0.86f - 0.16000003f * std::exp(-(1 - 0.7f) / 0.75f)},
      {1000, 700, 0, 0, 0, 0.7f},
      {1000, 350.7f, 0, 0, 0, 0.35f},
      {1000, -5, 0, 0, 0, 0},
      {1000, 0, 1, 0.5f, 100, 0.75f},
      {1000, 0, 1, 0.5f, 200, 1},
      {1000, 0, 1, 0.5f, 900, 1},
  };
  for (const auto& c : cases) {
    FrameInputs in;
    in.mode = TraceMode::Processing;
    in.expected_ms = c.expected_ms;
    in.mode_elapsed_ms = c.mode_elapsed_ms;
    in.finishing = c.finishing;
    in.finish_from = c.finish_from;
    in.finish_elapsed_ms = c.finish_elapsed_ms;
    EXPECT_FLOAT_EQ(compose_frame(in).progress, c.progress)
        << c.expected_ms << " " << c.mode_elapsed_ms;
  }
  // At three times the expected time the curve gives about 0.853: without finishing it only
  // approaches 0.86. In Capturing the same inputs give 0.
  FrameInputs late;
  late.mode = TraceMode::Processing;
  late.expected_ms = 1000;
  late.mode_elapsed_ms = 3000;
  EXPECT_LT(compose_frame(late).progress, 0.86f);
  late.mode = TraceMode::Capturing;
  EXPECT_EQ(compose_frame(late).progress, 0);
}

TEST(VoiceStrokes, FadeInSkipsLeftOfTheOriginAndStartsThin) {
  VoiceSnapshot snap;
  // The steps of 1.5 land exactly on the origin, 22 + 12 * 1.5 = 40, so the first point kept is
  // the one at 40, where the stroke is thinnest. The last is at 59.5.
  for (float x = 22; x < 60; x += 1.5f) snap.points.push_back(point(x, 0.7f, 0.7f));
  const auto strokes = voice_strokes(snap, true, 40);
  ASSERT_EQ(strokes.size(), 1u);
  const auto& s = strokes.front();
  EXPECT_GE(s.top.front().x, 40);
  // At the origin, no wobble and half-thickness 0.99.
  EXPECT_EQ(s.top.front().y, BASELINE_Y - 0.99f);
  EXPECT_EQ(s.bottom.front().y, BASELINE_Y + 0.99f);
  EXPECT_EQ(s.top.size(), s.bottom.size());
  // Far right of the origin the stroke is full size.
  EXPECT_LT(s.top.back().y, BASELINE_Y - 4);
}

TEST(VoiceStrokes, QuietNarrowAndOutsideStrokesAreDropped) {
  VoiceSnapshot single;
  single.points.push_back(point(30, 0.9f, 0.9f));
  EXPECT_TRUE(voice_strokes(single, false, 0).empty());

  VoiceSnapshot outside;
  outside.points = {point(81.5f, 0.8f, 0.8f), point(82.5f, 0.8f, 0.8f)};
  EXPECT_TRUE(voice_strokes(outside, false, 0).empty());

  VoiceSnapshot split;
  // The silent point at 32 cuts the run in two, and each half still has two points, enough for a
  // stroke.
  split.points = {point(30, 0.8f, 0.8f), point(31, 0.8f, 0.8f), point(32, 0, 0),
                  point(33, 0.8f, 0.8f), point(34, 0.8f, 0.8f)};
  EXPECT_EQ(voice_strokes(split, false, 0).size(), 2u);
}

TEST(TypesetMarks, RunsMergeAcrossSmallGapsOnly) {
  auto marks_for_gap = [](float gap) {
    VoiceSnapshot snap;
    // Run one: 30..32.45; run two starts `gap` after its end.
    snap.points = {point(30, 0.5f, 0.5f), point(32, 0.5f, 0.5f), point(32.2f, 0, 0)};
    // A run reaches MARK_EXTENSION past its last loud point, so gap is the empty space between the
    // marks. At 1.4 the two join and at 1.5 they stay apart.
    const float start = 32 + MARK_EXTENSION + gap;
    snap.points.push_back(point(start, 0.5f, 0.5f));
    snap.points.push_back(point(start + 2, 0.5f, 0.5f));
    return typeset_marks(snap, 81);
  };
  EXPECT_EQ(marks_for_gap(1.4f).size(), 1u);
  EXPECT_EQ(marks_for_gap(1.5f).size(), 2u);

  VoiceSnapshot snap;
  snap.points = {point(30, 0.5f, 0.5f), point(32, 0.5f, 0.5f), point(35, 0, 0),
                 point(40, 0.5f, 0.5f), point(40.5f, 0, 0)};
  const auto marks = typeset_marks(snap, 81);
  ASSERT_EQ(marks.size(), 1u);  // the 0.45-wide run at 40 is too narrow
  EXPECT_EQ(marks[0].x, 30);
  EXPECT_EQ(marks[0].width, 32 + MARK_EXTENSION - 30);
  EXPECT_EQ(marks[0].half_height, 1.08f);
  EXPECT_TRUE(typeset_marks(snap, 20.6f).empty());
}

}  // namespace
}  // namespace tq::capsule

/*
 * Paints capsule faces into a RecordingPainter and checks what was recorded: the order of
 * operations, their rectangles, colours and alphas. frame() builds the input for the live and
 * fading faces, paint() runs paint_face and hands back the recording, and the tests read it by
 * index where order matters or by type with all<>(). In a live face the body comes first, then the
 * dot if there is one, then the trace between a clip push and its pop, and last the hover buttons.
 * Many comparisons are exact, so literals such as 15.299999f have to equal the painter's float
 * results to the last bit.
 */
#include "capsule/capsule_paint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "capsule_app.h"
#include "kit/recording_painter.h"
#include "kit/text.h"

namespace tq::capsule_window {
namespace {

using capsule::ButtonSet;
using capsule::CapsuleFrame;
using capsule::DotStyle;
using capsule::ExitStyle;
using capsule::HoverZone;
using capsule::TraceMode;
using kit::Corners;
using kit::Quad;
using kit::RecordingPainter;
using kit::RectF;
using kit::Rgba;

// Forty points 33 ms apart, in runs of six that alternate between level 0.6 and silence: points 0
// to 5 are loud, 6 to 11 silent, and the last run, 36 to 39, is loud again. The alternation gives
// the trace both strokes and baseline dots to draw. x runs from 21.0 to 21.0 + 39 * 1.5 = 79.5,
// which keeps every point inside the trace clip, 20.7 to 81.
capsule::VoiceSnapshot loud_snapshot() {
  capsule::VoiceSnapshot snap;
  for (int i = 0; i < 40; ++i) {
    const float level = (i / 6) % 2 == 0 ? 0.6f : 0.0f;
    snap.points.push_back({std::chrono::milliseconds(i * 33), 21.0f + i * 1.5f, level, level});
  }
  return snap;
}

// The default dot is Muted and the default button set None, so a test that names only a mode gets
// no button drawing whatever its hover fields say.
CapsuleFrame frame(TraceMode mode, DotStyle dot = DotStyle::Muted,
                   ButtonSet buttons = ButtonSet::None) {
  CapsuleFrame f;
  f.snapshot = loud_snapshot();
  f.mode = mode;
  f.dot_style = dot;
  f.buttons = buttons;
  return f;
}

// The labels are measured in the program's interface font, as on screen.
RecordingPainter paint(const CapsuleFace& face, const CapsulePalette& pal = charcoal_palette()) {
  // The application has to exist before paint_face runs, since Qt's fonts can't be used without
  // one.
  test::capsule_app();
  RecordingPainter p;
  paint_face(p, face, pal);
  return p;
}

// The corner radius is half the height, 30.6 / 2 = 15.3, which makes the body a pill. Its centre
// line, y = 15.3, is the one the dot, the trace and the buttons are placed on.
const Quad kBody{RectF{0, 0, 90, 30.599998f}, Corners::all(15.299999f), Rgba::hex(0x101418FF),
                 kit::Edges::all(0.9f), Rgba::hex(0xFFFFFF14)};

// Light and Dark settle the palette whatever the second argument says; only Auto follows it. The
// capsule contrasts with its surroundings: the dark appearance gets the pale cream body and the
// light one the charcoal body.
TEST(CapsulePalette, FollowsTheAppearanceSetting) {
  using config::AppearanceMode;
  EXPECT_EQ(palette_for(AppearanceMode::Dark, false), cream_palette());
  EXPECT_EQ(palette_for(AppearanceMode::Light, true), charcoal_palette());
  EXPECT_EQ(palette_for(AppearanceMode::Auto, true), cream_palette());
  EXPECT_EQ(palette_for(AppearanceMode::Auto, false), charcoal_palette());
  EXPECT_EQ(cream_palette().body, Rgba::hex(0xFAF7F0FF));
  EXPECT_EQ(cream_palette().strong, Rgba::hex(0x000000FF));
  EXPECT_EQ(charcoal_palette().foreground, Rgba::hex(0xFAF7F0FF));
}

TEST(LiveFace, IdlePaintsNothing) {
  EXPECT_TRUE(paint(LiveFace{frame(TraceMode::None)}).ops().empty());
}

TEST(LiveFace, ExitingBlankPaintsBodyAndMutedDotOnly) {
  CapsuleFrame f = frame(TraceMode::Leaving);
  f.exit_style = ExitStyle::Blank;
  const auto p = paint(LiveFace{f});
  ASSERT_EQ(p.ops().size(), 4u);  // body, dot, clip, pop
  EXPECT_EQ(std::get<Quad>(p.ops()[0]).rect, kBody.rect);
  EXPECT_EQ(std::get<Quad>(p.ops()[0]).radii, kBody.radii);
  EXPECT_EQ(std::get<Quad>(p.ops()[0]).fill, kBody.fill);
  EXPECT_EQ(std::get<Quad>(p.ops()[0]).border, kBody.border);
  EXPECT_EQ(std::get<Quad>(p.ops()[0]).border_widths, kBody.border_widths);
  const Quad dot = std::get<Quad>(p.ops()[1]);
  EXPECT_EQ(dot.rect, (RectF{10.349999f - 2.745f, 15.299999f - 2.745f, 5.49f, 5.49f}));
  EXPECT_EQ(dot.radii, Corners::all(2.745f));
  EXPECT_EQ(dot.fill, Rgba::hex(0xFAF7F0FF).alpha_mul(0.38f));
  const auto clip = std::get<kit::PushClipOp>(p.ops()[2]);
  EXPECT_EQ(clip.rect, (RectF{20.699999f, 0, 60.300003f, 30.599998f}));
  EXPECT_TRUE(std::holds_alternative<kit::PopClipOp>(p.ops()[3]));
}

// The pulse swings between 0.72 and 1.0 over 1.2 s. At 0.9 s the sine is sin(1.5 pi) = -1, the
// bottom of the swing, hence 0.72; Dim stays at 0.4.
TEST(LiveFace, RecordingDotByStyle) {
  const Rgba red = Rgba::hex(0xC4392BFF);
  struct Case {
    DotStyle style;
    float clock;
    float alpha;
  };
  // At clock 0.3 s the pulse is at its top: sin(0.3 * 2pi / 1.2) = 1.
  const Case cases[] = {
      {DotStyle::Dim, 0, 0.4f}, {DotStyle::Pulse, 0.3f, 1.0f}, {DotStyle::Pulse, 0.9f, 0.72f}};
  for (const auto& c : cases) {
    CapsuleFrame f = frame(TraceMode::Capturing, c.style);
    f.clock_s = c.clock;
    const auto p = paint(LiveFace{f});
    const Quad dot = std::get<Quad>(p.ops()[1]);
    // to_hex() keeps alpha in the lowest byte, so the shift compares red, green and blue alone;
    // alpha is checked on the next line with a tolerance.
    EXPECT_EQ(dot.fill.to_hex() >> 8, red.to_hex() >> 8);
    EXPECT_NEAR(dot.fill.a, c.alpha, 1e-5) << int(c.style) << " " << c.clock;
  }
  // Style None records no quad for the dot, leaving body, clip and pop: three operations instead
  // of four.
  CapsuleFrame none = frame(TraceMode::Leaving, DotStyle::None);
  none.exit_style = ExitStyle::Blank;
  EXPECT_EQ(paint(LiveFace{none}).ops().size(), 3u);
}

// Fixes the layout of a recording trace: body, dot, clip, one filled path, the baseline dots, pop.
// That makes 5 + dots operations, with the path at index 3 and dot i at index 4 + i. The expected
// strokes and dots come from the capsule functions themselves, so this checks how they are painted
// and not how they are computed.
TEST(LiveFace, ListeningPaintsOnePathThenDotsInsideTheClip) {
  const auto p = paint(LiveFace{frame(TraceMode::Capturing, DotStyle::Pulse)});
  const auto& ops = p.ops();
  ASSERT_TRUE(std::holds_alternative<kit::PushClipOp>(ops[2]));
  const auto path = std::get<kit::FillPathOp>(ops[3]);
  EXPECT_EQ(path.color, Rgba::hex(0xFAF7F0FF).alpha_mul(0.94f));
  const auto strokes = capsule::voice_strokes(loud_snapshot(), false, 0);
  // All strokes share one path, with one polygon for each. A polygon follows the top edge forwards
  // and comes back along the bottom, so its last point is the first point of the bottom edge.
  ASSERT_EQ(path.path.polygons.size(), strokes.size());
  const auto& first = path.path.polygons.front();
  EXPECT_EQ(first.front().x, strokes[0].top.front().x);
  EXPECT_EQ(first.back().y, strokes[0].bottom.front().y);  // the bottom runs backwards
  const auto dots = capsule::voice_baseline_dots(loud_snapshot());
  for (std::size_t i = 0; i < dots.size(); ++i) {
    const Quad q = std::get<Quad>(ops[4 + i]);
    EXPECT_EQ(q.rect, (RectF{dots[i] - 0.495f, 15.299999f - 0.495f, 0.99f, 0.99f}));
    EXPECT_EQ(q.radii, Corners::all(0.495f));
    EXPECT_EQ(q.fill, Rgba::hex(0xFAF7F0FF).alpha_mul(0.2f));
  }
  EXPECT_TRUE(std::holds_alternative<kit::PopClipOp>(ops[4 + dots.size()]));
  EXPECT_EQ(ops.size(), 5 + dots.size());
}

// The armed face draws its fifteen dots whatever the snapshot holds: frame() supplies a loud one,
// yet the only quads are the body, the recording dot and these. The first is centred at x = 22.05,
// and at 0.3 s its alpha is 0.23.
TEST(LiveFace, ArmingBreathesFifteenDots) {
  CapsuleFrame f = frame(TraceMode::Armed, DotStyle::Dim);
  f.clock_s = 0.3f;
  const auto quads = paint(LiveFace{f}).all<Quad>();
  ASSERT_EQ(quads.size(), 2u + 15u);
  EXPECT_NEAR(quads[2].fill.a, 0.23f, 1e-6);
  EXPECT_EQ(quads[2].rect.x, 22.05f - 0.495f);
}

// Progress moves the boundary between two drawings of the same recording. At 0 the whole trace is
// still the voice path, dimmed to 0.62 from the 0.94 used while capturing; at 1 the path is gone
// and only typeset marks remain. The 81.0f passed to typeset_marks is the right edge of the clip.
TEST(LiveFace, ProcessingCursorSweepsTheTraceWindow) {
  CapsuleFrame f = frame(TraceMode::Processing);
  f.progress = 0;
  auto start = paint(LiveFace{f});
  EXPECT_EQ(start.all<Quad>().size(), 2u);  // body and dot: no marks yet
  const auto path = start.all<kit::FillPathOp>();
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0].color, Rgba::hex(0xFAF7F0FF).alpha_mul(0.62f));

  f.progress = 1;
  auto end = paint(LiveFace{f});
  EXPECT_TRUE(end.all<kit::FillPathOp>().empty());
  const auto marks = capsule::typeset_marks(loud_snapshot(), 81.0f);
  const auto quads = end.all<Quad>();
  ASSERT_EQ(quads.size(), 2 + marks.size());
  ASSERT_FALSE(marks.empty());
  // A mark takes its x and width from typeset_marks, while its height is fixed at 2.16, centred on
  // the middle line, with the radius half of that so that the ends are round.
  EXPECT_EQ(quads[2].rect, (RectF{marks[0].x, 15.299999f - 1.08f, marks[0].width, 2.16f}));
  EXPECT_EQ(quads[2].radii, Corners::all(1.08f));
  EXPECT_EQ(quads[2].fill, Rgba::hex(0xFAF7F0FF).alpha_mul(0.95f));
}

// Voice keeps both the path and the baseline dots, Unfinished keeps the path but no dots, Typeset
// has marks and no path, and Blank has neither.
TEST(LiveFace, ExitStylesPaintLikeTheModeTheyLeft) {
  struct Case {
    ExitStyle style;
    std::size_t paths;
    bool marks;
  };
  const Case cases[] = {{ExitStyle::Voice, 1, false},
                        {ExitStyle::Unfinished, 1, false},
                        {ExitStyle::Typeset, 0, true},
                        {ExitStyle::Blank, 0, false}};
  for (const auto& c : cases) {
    CapsuleFrame f = frame(TraceMode::Leaving);
    f.exit_style = c.style;
    const auto p = paint(LiveFace{f});
    EXPECT_EQ(p.all<kit::FillPathOp>().size(), c.paths) << int(c.style);
    // Body and muted dot account for two quads, so a count above two means that baseline dots or
    // marks were drawn.
    EXPECT_EQ(p.all<Quad>().size() > 2, c.style == ExitStyle::Voice || c.marks) << int(c.style);
  }
}

// 0.02 is the threshold itself and still counts as no hover. The pop being the last operation
// shows that nothing, not even the overlay, was laid over the trace.
TEST(LiveFace, HoverAtOrBelowThresholdDrawsNoButtons) {
  CapsuleFrame f = frame(TraceMode::Capturing, DotStyle::Pulse, ButtonSet::CancelConfirm);
  f.hover = 0.02f;
  f.hover_zone = HoverZone::Confirm;
  const auto p = paint(LiveFace{f});
  EXPECT_TRUE(std::holds_alternative<kit::PopClipOp>(p.ops().back()));
  EXPECT_TRUE(p.all<kit::Polyline>().empty());
}

// With both buttons, eight operations follow the pop: overlay, cancel disc, its tint, its outline,
// the two lines of the cross, the confirm disc and the tick. Each alpha is scaled by the hover
// amount of 0.5, so a full-strength disc is expected at 0.5. The order matters because the overlay
// veils the trace and each icon has to land on top of its disc.
TEST(LiveFace, HoverDrawsOverlayCancelAndConfirmInOrder) {
  const CapsulePalette pal = cream_palette();
  CapsuleFrame f = frame(TraceMode::Capturing, DotStyle::Pulse, ButtonSet::CancelConfirm);
  f.hover = 0.5f;
  f.hover_zone = HoverZone::Confirm;
  const auto p = paint(LiveFace{f}, pal);
  const auto& ops = p.ops();
  // The number of trace operations depends on the snapshot, so the buttons are addressed relative
  // to the pop. They have to come after it: the cancel disc begins at x = 15.3 - 12.6 = 2.7,
  // outside the clip, which starts at 20.7.
  std::size_t i = 0;
  while (!std::holds_alternative<kit::PopClipOp>(ops[i])) ++i;
  ASSERT_EQ(ops.size(), i + 1 + 8);
  const Quad overlay = std::get<Quad>(ops[i + 1]);
  EXPECT_EQ(overlay.rect, (RectF{0, 0, 90, 30.599998f}));
  EXPECT_EQ(overlay.fill, pal.body.alpha_mul(0.225f));
  EXPECT_TRUE(overlay.border_widths.empty());
  const Quad disc = std::get<Quad>(ops[i + 2]);
  EXPECT_EQ(disc.rect,
            (RectF{15.299999f - 12.599999f, 15.299999f - 12.599999f, 25.199999f, 25.199999f}));
  EXPECT_EQ(disc.fill, pal.body.alpha_mul(0.5f));
  EXPECT_EQ(std::get<Quad>(ops[i + 3]).fill, pal.foreground.alpha_mul(0.5f * 0.07f));
  const Quad outline = std::get<Quad>(ops[i + 4]);
  // The outline is inset by half its 0.9 border on each side, 25.2 - 0.9 = 24.3, so that its outer
  // edge stays within the disc.
  EXPECT_EQ(outline.rect.w, 24.3f);
  EXPECT_EQ(outline.radii, Corners::all(12.15f));
  EXPECT_FALSE(outline.fill.visible());
  EXPECT_EQ(outline.border_widths, kit::Edges::all(0.9f));
  EXPECT_EQ(outline.border, pal.foreground.alpha_mul(0.14f));
  const auto cross1 = std::get<kit::Polyline>(ops[i + 5]);
  EXPECT_EQ(cross1.points,
            (std::vector<kit::PointF>{{12.059999f, 12.059999f}, {18.539999f, 18.539999f}}));
  EXPECT_EQ(cross1.width, 1.7099999f);
  EXPECT_EQ(cross1.color, pal.foreground.alpha_mul(0.5f));
  const auto cross2 = std::get<kit::Polyline>(ops[i + 6]);
  EXPECT_EQ(cross2.points.front(), (kit::PointF{18.539999f, 12.059999f}));
  const Quad confirm = std::get<Quad>(ops[i + 7]);
  // The confirm button mirrors the cancel button: 90 - 15.3 = 74.7.
  EXPECT_EQ(confirm.rect.x, 74.7f - 12.599999f);
  EXPECT_EQ(confirm.fill, pal.strong.alpha_mul(0.5f));
  const auto tick = std::get<kit::Polyline>(ops[i + 8]);
  EXPECT_EQ(tick.points, (std::vector<kit::PointF>{
                             {70.56f, 15.659999f}, {73.619995f, 18.539999f}, {79.02f, 12.24f}}));
  EXPECT_EQ(tick.color, pal.body.alpha_mul(0.5f));
}

// The last two quads are the tint and the outline of the cancel button. With the pointer on it the
// tint is 0.14, twice the 0.07 it has when the pointer is on the other button.
TEST(LiveFace, CancelOnlyNeverDrawsTheConfirmButton) {
  CapsuleFrame f = frame(TraceMode::Armed, DotStyle::Dim, ButtonSet::CancelOnly);
  f.hover = 1;
  f.hover_zone = HoverZone::Cancel;
  const auto p = paint(LiveFace{f});
  const auto lines = p.all<kit::Polyline>();
  EXPECT_EQ(lines.size(), 2u);  // the cross only
  const auto quads = p.all<Quad>();
  EXPECT_EQ(quads[quads.size() - 2].fill, charcoal_palette().foreground.alpha_mul(0.14f));
  for (const auto& q : quads) EXPECT_NE(q.rect.x, 74.7f - 12.599999f);
}

// The fade is applied to everything but the body, which stays so that the next face can appear on
// it. Operations are still recorded at fade 1, with alpha 0, so the test looks at alphas and not
// at counts.
TEST(FadingFace, FadeOneLeavesOnlyTheBodyVisible) {
  FadingFace face{frame(TraceMode::Capturing), 1};
  const auto p = paint(face);
  const auto quads = p.all<Quad>();
  EXPECT_TRUE(quads[0].fill.visible());
  for (std::size_t i = 1; i < quads.size(); ++i) EXPECT_EQ(quads[i].fill.a, 0) << i;
  for (const auto& path : p.all<kit::FillPathOp>()) EXPECT_EQ(path.color.a, 0);

  FadingFace half{frame(TraceMode::Capturing), 0.5f};
  half.frame.clock_s = 0.3f;
  const auto q = paint(half).all<Quad>();
  // At 0.3 s the pulse is at its top, so half a fade leaves 1.0 * 0.5; the path goes from 0.94 to
  // 0.47 in the same way.
  EXPECT_NEAR(q[1].fill.a, 0.5f, 1e-6);
  EXPECT_NEAR(paint(half).all<kit::FillPathOp>()[0].color.a, 0.47f, 1e-6);
}

// At appear 0 the button is at 0.6 of its size and fully transparent, and its line width shrinks
// by the same factor. At 1.5 it has its full 22.5 size and full colour, so values above 1 count as
// 1.
TEST(UndoFace, PopsInFromSixTenths) {
  const auto start = paint(UndoFace{"Cancelled", 0, false});
  const Quad button = start.all<Quad>()[1];
  EXPECT_FLOAT_EQ(button.rect.w, 2 * 11.25f * 0.6f);
  EXPECT_EQ(button.fill.a, 0);
  const auto lines = start.all<kit::Polyline>();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FLOAT_EQ(lines[0].width, 1.7099999f * 0.6f);
  // The arrow's shaft is one polyline: two points, the thirteen of undo_arc_points and one more to
  // finish.
  EXPECT_EQ(lines[1].points.size(), 2u + 13u + 1u);

  const CapsulePalette pal = cream_palette();
  const auto shown = paint(UndoFace{"Cancelled", 1.5f, true}, pal);
  const Quad full = shown.all<Quad>()[1];
  EXPECT_EQ(full.rect, (RectF{76.05f - 11.25f, 15.299999f - 11.25f, 22.5f, 22.5f}));
  EXPECT_EQ(full.fill, pal.strong);
  const auto text = shown.all<kit::TextRun>();
  ASSERT_EQ(text.size(), 1u);
  // The label box ends at 19.8 + 41.2 = 61, left of the button, which starts at 76.05 - 11.25 =
  // 64.8.
  EXPECT_EQ(text[0].box, (RectF{19.8f, 7.299999f, 41.2f, 16}));
  EXPECT_EQ(text[0].color, pal.foreground.alpha_mul(0.92f));
  EXPECT_TRUE(text[0].clip);
  EXPECT_EQ(text[0].align, kit::TextAlign::Left);
  // "Cancelled" does not fit its box at 10.35 px in the interface font: it is drawn smaller.
  EXPECT_EQ(text[0].text, "Cancelled");
  EXPECT_EQ(text[0].font.weight, 500);
  EXPECT_LT(text[0].font.size, 10.349999f);
}

// A label is never cut bare: a word too wide for its box is drawn smaller, down to 8.1 px, and
// what still does not fit ends with an ellipsis; a word that fits keeps the label's size.
TEST(CapsuleLabel, ShrinksToFitItsBoxThenEndsWithAnEllipsis) {
  struct Case {
    CapsuleFace face;
    const char* label;
    // 41.2 is the room left beside a button; without one the label has the full 90.
    float box_width;
    enum { Whole, Smaller, Cut } shown;
  };
  const Case cases[] = {
      {UndoFace{"Cancelled", 1, false}, "Cancelled", 41.2f, Case::Smaller},
      {UndoFace{"已取消", 1, false}, "已取消", 41.2f, Case::Whole},
      {UndoFace{"キャンセルしました", 1, false}, "キャンセルしました", 41.2f, Case::Cut},
      {ErrorFace{"Error", true, false}, "Error", 41.2f, Case::Whole},
      {ErrorFace{"Network error", true, false}, "Network error", 41.2f, Case::Cut},
      {ErrorFace{"Network error", false, false}, "Network error", 90, Case::Whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto runs = paint(c.face).all<kit::TextRun>();
    ASSERT_EQ(runs.size(), 1u);
    const kit::TextRun& run = runs[0];
    EXPECT_EQ(run.box.w, c.box_width);
    // Measured with the run's own font, so a label that was made smaller is judged at the size it
    // is drawn at.
    EXPECT_LE(kit::text_metrics().advance(run.text, run.font), run.box.w) << "nothing clipped";
    switch (c.shown) {
      case Case::Whole:
        EXPECT_EQ(run.text, c.label);
        EXPECT_EQ(run.font.size, 10.349999f);
        break;
      case Case::Smaller:
        EXPECT_EQ(run.text, c.label);
        EXPECT_LT(run.font.size, 10.349999f);
        EXPECT_GE(run.font.size, 8.1f);
        break;
      case Case::Cut:
        EXPECT_TRUE(run.text.ends_with("\u2026")) << run.text;
        // The ellipsis takes three bytes in UTF-8; without them the text has to be a prefix of the
        // label.
        EXPECT_TRUE(std::string_view(c.label).starts_with(run.text.substr(0, run.text.size() - 3)));
        EXPECT_FLOAT_EQ(run.font.size, 8.1f);
        break;
    }
  }
}

// Without retry the face is just body and label, centred over the full width. With it the button,
// arc and arrowhead come before the label, which moves to the narrow box.
TEST(ErrorFace, LabelBoxDependsOnRetry) {
  const auto plain = paint(ErrorFace{"Network error", false, false});
  ASSERT_EQ(plain.ops().size(), 2u);
  const auto label = std::get<kit::TextRun>(plain.ops()[1]);
  EXPECT_EQ(label.box, (RectF{0, 7.299999f, 90, 16}));
  EXPECT_EQ(label.align, kit::TextAlign::Center);
  EXPECT_EQ(label.color, Rgba::hex(0xE8604FFF));
  EXPECT_TRUE(label.clip);

  const auto retry = paint(ErrorFace{"Timed out", true, true});
  const auto& ops = retry.ops();
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(std::get<Quad>(ops[1]).rect,
            (RectF{76.05f - 11.25f, 15.299999f - 11.25f, 22.5f, 22.5f}));
  EXPECT_EQ(std::get<Quad>(ops[1]).fill, charcoal_palette().strong);
  const auto arc = std::get<kit::Polyline>(ops[2]);
  EXPECT_EQ(arc.points, retry_arc_points());
  EXPECT_EQ(arc.color, charcoal_palette().body);
  EXPECT_EQ(std::get<kit::Polyline>(ops[3]).points.front(), (kit::PointF{77.130005f, 10.259999f}));
  EXPECT_EQ(std::get<kit::TextRun>(ops[4]).box, (RectF{19.8f, 7.299999f, 41.2f, 16}));
}

// The retry arc has 21 points on a circle of radius 3.78 around the button centre, from -63
// degrees through a sweep of 306, which leaves a gap of 54 for the arrowhead. The undo arc is
// given in icon units, scaled by 0.9 and moved to the same centre: its first y is (3.0 - 3.2) *
// 0.9 + 15.3 = 15.12 and its last 6.2 * 0.9 + 15.3 = 20.88.
TEST(Arcs, RetryAndUndoPoints) {
  const auto arc = retry_arc_points();
  ASSERT_EQ(arc.size(), 21u);
  EXPECT_NEAR(arc.front().x, 76.05f + 3.78f * std::cos(-1.0995574f), 1e-5);
  EXPECT_NEAR(arc.back().y, 15.3f + 3.78f * std::sin(5.340708f - 1.0995574f), 1e-5);
  const auto undo = undo_arc_points(1);
  ASSERT_EQ(undo.size(), 13u);
  EXPECT_NEAR(undo.front().x, 1.6f * 0.9f + 76.05f, 1e-5);
  EXPECT_NEAR(undo.front().y, (3.0f - 3.2f) * 0.9f + 15.299999f, 1e-5);
  EXPECT_NEAR(undo.back().y, (3.0f + 3.2f) * 0.9f + 15.299999f, 1e-5);
}

TEST(PaintFace, OriginMovesEveryOperation) {
  // This test calls paint_face directly to pass an origin, so it has to create the application
  // itself.
  test::capsule_app();
  kit::RecordingPainter p;
  paint_face(p, ErrorFace{"x", false, false}, charcoal_palette(), {5, 7});
  EXPECT_EQ(std::get<Quad>(p.ops()[0]).rect, (RectF{5, 7, 90, 30.599998f}));
}

}  // namespace
}  // namespace tq::capsule_window

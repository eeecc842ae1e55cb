/*
 * Draws one capsule face on a kit::Painter. paint_face shifts the origin, picks a routine by the
 * variant's alternative and restores the origin; the routine lays down the body and then dot,
 * trace, buttons or label, so call order is stacking order. Nothing is remembered between calls:
 * movement comes from the clock, progress, fade, appear and hover values inside the face.
 */
#include "capsule/capsule_paint.h"

#include <algorithm>
#include <cmath>

#include "kit/text.h"
#include "kit/text_layout.h"

namespace tq::capsule_window {

namespace {

using capsule::BASELINE_Y;
using capsule::ButtonSet;
using capsule::CapsuleFrame;
using capsule::DotStyle;
using capsule::HoverZone;
using capsule::TraceMode;
using kit::Corners;
using kit::PointF;
using kit::Quad;
using kit::RectF;
using kit::Rgba;

constexpr float kTwoPi = 6.2831855f;
// Cycles per second, so one pulse lasts 1.2 s.
constexpr float kPulseRate = 0.8333333f;
constexpr float kDotDiameter = 5.49f;
constexpr float kDotRadius = 2.745f;
constexpr float kDotCenterX = capsule::U * 23;
constexpr float kBaselineDot = 0.99f;
constexpr float kButtonDisc = capsule::U * 56;
constexpr float kButtonDiscRadius = capsule::U * 28;
constexpr float kCancelOutline = capsule::U * 54;
constexpr float kCancelOutlineRadius = capsule::U * 27;
constexpr float kBorder = capsule::U * 2;
constexpr float kGlyphWidth = capsule::U * 3.8f;
// The same distance from the left edge as from the top, which sets the disc evenly into the body's
// round end.
constexpr float kCancelX = kCenterY;
constexpr float kConfirmX = capsule::U * 166;
constexpr float kRightButtonX = 76.05f;
constexpr float kRightDiscRadius = capsule::U * 25;
constexpr float kLabelTop = 7.299999f;
constexpr float kLabelHeight = 16;
constexpr float kLabelX = 19.8f;
constexpr float kLabelWidth = 41.2f;
constexpr float kLabelSize = capsule::U * 23;
// The smallest the label gets to show its text whole (8.1 px, on the capsule's grid): a word that
// does not fit its box at the label's size is drawn smaller, down to this, and only then cut with
// an ellipsis. Smaller, a label no longer reads at a glance.
constexpr float kLabelMinSize = capsule::U * 18;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

Quad circle(float cx, float cy, float radius, const Rgba& fill) {
  return Quad{
      RectF{cx - radius, cy - radius, radius * 2, radius * 2}, Corners::all(radius), fill, {}, {}};
}

void paint_recording_dot(kit::Painter& p, const Rgba& color) {
  p.quad(Quad{RectF{kDotCenterX - kDotRadius, BASELINE_Y - kDotRadius, kDotDiameter, kDotDiameter},
              Corners::all(kDotRadius),
              color,
              {},
              {}});
}

// Swings between 0.72 and 1.0, so the dot dims without going out.
float pulse(float clock_s) { return 0.86f + 0.14f * std::sin(clock_s * kTwoPi * kPulseRate); }

void paint_dot_quad(kit::Painter& p, float x, const Rgba& color) {
  const float h = kBaselineDot / 2;
  p.quad(Quad{
      RectF{x - h, BASELINE_Y - h, kBaselineDot, kBaselineDot}, Corners::all(h), color, {}, {}});
}

// Confines drawing to the trace's columns. The caller has to pop the clip before painting what
// spans the whole body, such as the hover veil.
void push_trace_clip(kit::Painter& p) {
  p.push_clip(RectF{capsule::TRACE_LEFT, 0, capsule::TRACE_WIDTH, kBodyHeight});
}

void paint_label(kit::Painter& p, const std::string& text, const RectF& box, const Rgba& color,
                 kit::TextAlign align) {
  // The fit can change the font size as well as the text, so both are taken from its result; using
  // the original font would overflow the box again.
  kit::FittedLine fitted = kit::fit_line(text, box.w, kit::FontSpec{kLabelSize, 500, {}},
                                         kLabelMinSize, kit::text_metrics());
  kit::TextRun run;
  run.text = std::move(fitted.text);
  run.box = box;
  run.font = fitted.font;
  run.color = color;
  run.align = align;
  run.clip = true;
  p.text(run);
}

// k scales strokes and dots together: 1 for a running trace, 1 - fade for a cancelled one.
void paint_listening_trace(kit::Painter& p, const CapsuleFrame& f, const Rgba& fg, float k) {
  paint_voice_strokes(p, f, false, 0, fg, 0.94f * k);
  paint_baseline_dots(p, f, fg, 0.2f * k);
}

void paint_live(kit::Painter& p, const CapsuleFrame& f, const CapsulePalette& pal) {
  // No mode means no capsule at all: not even the body is drawn.
  if (f.mode == TraceMode::None) return;
  paint_capsule_body(p, pal.body, pal.border);
  const Rgba red = Rgba::hex(kRecordingRed);
  switch (f.dot_style) {
    case DotStyle::None:
      break;
    case DotStyle::Dim:
      paint_recording_dot(p, red.alpha_mul(0.4f));
      break;
    case DotStyle::Pulse:
      paint_recording_dot(p, red.alpha_mul(clamp01(pulse(f.clock_s))));
      break;
    // Styles not listed above get a steady dot in the foreground colour instead of red.
    default:
      paint_recording_dot(p, pal.foreground.alpha_mul(0.38f));
      break;
  }

  push_trace_clip(p);
  const Rgba& fg = pal.foreground;
  // Called from the default branch of the mode switch below, where the exit style and not the mode
  // decides what is left of the trace.
  auto paint_exit_or_done = [&] {
    switch (f.exit_style) {
      case capsule::ExitStyle::Voice:
        paint_listening_trace(p, f, fg, 1);
        break;
      case capsule::ExitStyle::Unfinished:
        paint_voice_strokes(p, f, false, 0, fg, 0.62f);
        break;
      case capsule::ExitStyle::Typeset:
        paint_typeset_marks(p, f, capsule::TRACE_RIGHT, fg);
        break;
      case capsule::ExitStyle::Blank:
        break;
    }
  };
  switch (f.mode) {
    case TraceMode::Armed: {
      // The alpha moves between 0.13 and 0.23, in step with the recording dot's pulse.
      const Rgba c =
          fg.alpha_mul(clamp01(0.18f + 0.05f * std::sin(f.clock_s * kTwoPi * kPulseRate)));
      for (float x : capsule::arming_baseline_dots()) paint_dot_quad(p, x, c);
      break;
    }
    case TraceMode::Capturing:
    case TraceMode::Stopping:
      paint_listening_trace(p, f, fg, 1);
      break;
    case TraceMode::Processing: {
      // One cursor drives both layers: it is the fade origin of the voice strokes and the limit of
      // the typeset marks, so the two change over at the same place. Progress is clamped first,
      // which keeps the cursor within the trace.
      const float e = capsule::ease_in_out_cubic(clamp01(f.progress));
      const float cursor = e * capsule::TRACE_WIDTH + capsule::TRACE_LEFT;
      paint_voice_strokes(p, f, true, cursor, fg, 0.62f);
      paint_typeset_marks(p, f, cursor, fg);
      break;
    }
    case TraceMode::Done:
      paint_typeset_marks(p, f, capsule::TRACE_RIGHT, fg);
      break;
    default:
      paint_exit_or_done();
      break;
  }
  // Has to come before the hover return below, or a frame without hover would leave its clip on
  // the painter.
  p.pop_clip();

  // What follows is the hover layer, scaled by h throughout, so at 0.02 or less it is skipped
  // whole.
  if (f.hover <= 0.02f) return;
  const float h = f.hover;
  // A veil in the body colour pushes the dot and trace back behind the buttons; at full hover its
  // alpha is 0.45.
  p.quad(Quad{RectF{0, 0, kCapsuleWidth, kBodyHeight},
              Corners::all(kBodyRadius),
              pal.body.alpha_mul(std::min(0.45f * h, 1.0f)),
              {},
              {}});
  if (f.buttons != ButtonSet::None) {
    // The first disc, in the body colour, covers the trace; the second lays a faint foreground
    // tint on it, doubled while the pointer is over this button.
    p.quad(circle(kCancelX, kCenterY, kButtonDiscRadius, pal.body.alpha_mul(std::min(h, 1.0f))));
    const float k = f.hover_zone == HoverZone::Cancel ? 0.14f : 0.07f;
    p.quad(circle(kCancelX, kCenterY, kButtonDiscRadius,
                  pal.foreground.alpha_mul(std::min(h * k, 1.0f))));
    Quad outline = circle(kCancelX, kCenterY, kCancelOutlineRadius, Rgba::transparent());
    outline.border_widths = kit::Edges::all(kBorder);
    outline.border = pal.foreground.alpha_mul(std::min(0.28f * h, 1.0f));
    p.quad(outline);
    // The two strokes of the cross run between these coordinates and meet halfway, at 15.3 on both
    // axes.
    const float a = 12.059999f;
    const float b = 18.539999f;
    paint_stroke_path(p, {{a, a}, {b, b}}, pal.foreground, kGlyphWidth, h);
    paint_stroke_path(p, {{b, a}, {a, b}}, pal.foreground, kGlyphWidth, h);
  }
  if (f.buttons == ButtonSet::CancelConfirm) {
    // This button is a filled disc, so hovering swaps its colour where the cancel button deepens a
    // tint. The tick is drawn in the body colour to look cut out.
    const Rgba& disc = f.hover_zone == HoverZone::Confirm ? pal.strong : pal.foreground;
    p.quad(circle(kConfirmX, kCenterY, kButtonDiscRadius, disc.alpha_mul(std::min(h, 1.0f))));
    paint_stroke_path(p, {{70.56f, 15.659999f}, {73.619995f, 18.539999f}, {79.02f, 12.24f}},
                      pal.body, kGlyphWidth, h);
  }
}

void paint_fading(kit::Painter& p, const FadingFace& face, const CapsulePalette& pal) {
  const CapsuleFrame& f = face.frame;
  paint_capsule_body(p, pal.body, pal.border);
  // The view divides elapsed time by a fixed length without an upper limit, so fade can pass 1 and
  // is clamped. Body and border keep full strength while dot and trace go: at 0.5 the strokes are
  // at alpha 0.47.
  const float c = clamp01(face.fade);
  paint_recording_dot(p, Rgba::hex(kRecordingRed).alpha_mul(clamp01((1 - c) * pulse(f.clock_s))));
  push_trace_clip(p);
  paint_listening_trace(p, f, pal.foreground, 1 - c);
  p.pop_clip();
}

void paint_undo(kit::Painter& p, const UndoFace& face, const CapsulePalette& pal) {
  paint_capsule_body(p, pal.body, pal.border);
  // appear also runs past 1 once the button is shown, hence the inner clamp. The eased value e
  // sets the opacity and s the size, so the button grows from 0.6 to 1: at e = 0.5 it has 0.8 of
  // its size.
  const float e = clamp01(capsule::ease_in_out_cubic(clamp01(face.appear)));
  const float s = 0.6f + 0.4f * e;
  const float r = kRightDiscRadius * s;
  const Rgba& disc = face.hovered ? pal.strong : pal.foreground;
  p.quad(circle(kRightButtonX, kCenterY, r, disc.alpha_mul(e)));

  const float cx = kRightButtonX;
  const float cy = kCenterY;
  const float width = kGlyphWidth * s;
  // The arrow head: its middle point, the tip, is also where the shaft below begins, so both must
  // be moved together.
  paint_stroke_path(p,
                    {{cx - 1.08f * s, cy - 2.88f * s},
                     {cx - 3.78f * s, cy - 0.18f * s},
                     {cx - 1.08f * s, cy + 2.52f * s}},
                    pal.body, width, e);
  // Shaft, half circle and tail form one polyline. The shaft's end at (1.44, -0.18) from the
  // centre, times s, is the arc's first point, and the tail leaves from the arc's last point at y
  // = 5.58.
  std::vector<PointF> shaft{{cx - 3.78f * s, cy - 0.18f * s}, {cx + 1.44f * s, cy - 0.18f * s}};
  for (const PointF& q : undo_arc_points(s)) shaft.push_back(q);
  shaft.push_back({cx + 0.18f * s, cy + 5.58f * s});
  paint_stroke_path(p, shaft, pal.body, width, e);

  paint_label(p, face.label, RectF{kLabelX, kLabelTop, kLabelWidth, kLabelHeight},
              pal.foreground.alpha_mul(clamp01(0.92f * e)), kit::TextAlign::Left);
}

void paint_error(kit::Painter& p, const ErrorFace& face, const CapsulePalette& pal) {
  paint_capsule_body(p, pal.body, pal.border);
  RectF box{0, kLabelTop, kCapsuleWidth, kLabelHeight};
  kit::TextAlign align = kit::TextAlign::Center;
  // With a retry button the label is left-aligned in a narrower box ending at 19.8 + 41.2 = 61,
  // where the view's retry click area begins. Without one it is centred over the full width.
  if (face.retry) {
    const Rgba& disc = face.hovered ? pal.strong : pal.foreground;
    p.quad(circle(kRightButtonX, kCenterY, kRightDiscRadius, disc));
    paint_stroke_path(p, retry_arc_points(), pal.body, kGlyphWidth, 1);
    // The arrow head of the circular arrow, placed by hand near the arc's first point; it does not
    // follow if the arc is changed.
    paint_stroke_path(p, {{77.130005f, 10.259999f}, {79.29f, 12.419999f}, {76.86f, 14.039999f}},
                      pal.body, kGlyphWidth, 1);
    box = RectF{kLabelX, kLabelTop, kLabelWidth, kLabelHeight};
    align = kit::TextAlign::Left;
  }
  paint_label(p, face.label, box, Rgba::hex(kErrorText), align);
}

}  // namespace

CapsulePalette cream_palette() {
  return {Rgba::hex(0xFAF7F0FF), Rgba::hex(0x0000001A), Rgba::hex(0x16160FFF),
          Rgba::hex(0x000000FF)};
}

CapsulePalette charcoal_palette() {
  return {Rgba::hex(0x101418FF), Rgba::hex(0xFFFFFF14), Rgba::hex(0xFAF7F0FF),
          Rgba::hex(0xFFFFFFFF)};
}

CapsulePalette palette_for(config::AppearanceMode mode, bool window_dark) {
  // An explicit mode overrides the window; window_dark counts for Auto alone, and any mode other
  // than Dark and Auto gives charcoal.
  const bool cream =
      mode == config::AppearanceMode::Dark || (mode == config::AppearanceMode::Auto && window_dark);
  return cream ? cream_palette() : charcoal_palette();
}

void paint_face(kit::Painter& painter, const CapsuleFace& face, const CapsulePalette& palette,
                kit::PointF origin) {
  painter.push_offset(origin);
  // The last branch takes whatever alternative is left, which is ErrorFace. A type added to
  // CapsuleFace needs a branch of its own before it, or it is passed to paint_error.
  std::visit(
      [&](const auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, LiveFace>) {
          paint_live(painter, f.frame, palette);
        } else if constexpr (std::is_same_v<F, FadingFace>) {
          paint_fading(painter, f, palette);
        } else if constexpr (std::is_same_v<F, UndoFace>) {
          paint_undo(painter, f, palette);
        } else {
          paint_error(painter, f, palette);
        }
      },
      face);
  painter.pop_offset();
}

void paint_capsule_body(kit::Painter& painter, const Rgba& body, const Rgba& border) {
  painter.quad(Quad{RectF{0, 0, kCapsuleWidth, kBodyHeight}, Corners::all(kBodyRadius), body,
                    kit::Edges::all(kBorder), border});
}

void paint_voice_strokes(kit::Painter& painter, const CapsuleFrame& frame, bool fade_in,
                         float fade_origin, const Rgba& color, float alpha) {
  // The strokes are computed from the snapshot on each call; fade_in and fade_origin are handed
  // on, and an empty result paints nothing.
  const auto strokes = capsule::voice_strokes(frame.snapshot, fade_in, fade_origin);
  if (strokes.empty()) return;
  kit::Path path;
  path.polygons.reserve(strokes.size());
  for (const auto& s : strokes) {
    // Top edge forwards, then bottom edge backwards, makes an outline that does not cross itself:
    // top A, B and bottom C, D become A, B, D, C.
    std::vector<PointF> polygon;
    polygon.reserve(s.top.size() + s.bottom.size());
    for (const auto& q : s.top) polygon.push_back({q.x, q.y});
    for (auto it = s.bottom.rbegin(); it != s.bottom.rend(); ++it)
      polygon.push_back({it->x, it->y});
    path.polygons.push_back(std::move(polygon));
  }
  painter.fill_path(path, color.alpha_mul(clamp01(alpha)));
}

void paint_typeset_marks(kit::Painter& painter, const CapsuleFrame& frame, float limit,
                         const Rgba& color) {
  const Rgba c = color.alpha_mul(0.95f);
  for (const auto& m : capsule::typeset_marks(frame.snapshot, limit)) {
    // The half height serves as corner radius too, which rounds the mark's ends, and the mark is
    // centred on the baseline.
    const float h = m.half_height;
    painter.quad(Quad{RectF{m.x, BASELINE_Y - h, m.width, 2 * h}, Corners::all(h), c, {}, {}});
  }
}

void paint_baseline_dots(kit::Painter& painter, const CapsuleFrame& frame, const Rgba& color,
                         float alpha) {
  const Rgba c = color.alpha_mul(clamp01(alpha));
  for (float x : capsule::voice_baseline_dots(frame.snapshot)) paint_dot_quad(painter, x, c);
}

void paint_stroke_path(kit::Painter& painter, const std::vector<PointF>& points, const Rgba& color,
                       float width, float alpha) {
  painter.stroke_polyline(kit::Polyline{points, width, color.alpha_mul(clamp01(alpha))});
}

std::vector<PointF> retry_arc_points() {
  std::vector<PointF> out;
  out.reserve(21);
  for (int i = 0; i <= 20; ++i) {
    // Twenty steps cover 306 degrees, from -63 to 243. With y pointing down, the 54 degrees left
    // open lie at the top, centred on the vertical.
    const float a = static_cast<float>(i) * 5.340708f / 20 - 1.0995574f;
    out.push_back({kRightButtonX + 3.7799997f * std::cos(a), kCenterY + 3.7799997f * std::sin(a)});
  }
  return out;
}

std::vector<PointF> undo_arc_points(float s) {
  std::vector<PointF> out;
  out.reserve(13);
  for (int j = 0; j <= 12; ++j) {
    // Half a circle from -90 to 90 degrees, bulging right. At s = 1 it starts at (1.44, -0.18)
    // from the button's centre and ends at (1.44, 5.58), the two points paint_undo joins to the
    // shaft and tail; the offsets here and there have to agree.
    const float a = static_cast<float>(j) * 3.1415927f / 12 - 1.5707964f;
    out.push_back({(std::cos(a) * 3.2f + 1.6f) * 0.9f * s + kRightButtonX,
                   (std::sin(a) * 3.2f + 3.0f) * 0.9f * s + kCenterY});
  }
  return out;
}

}  // namespace tq::capsule_window

#pragma once
// How the capsule is painted: its two palettes, its four faces (the live trace, the fading trace
// of a cancelled take, the undo offer and the error face) and the drawing functions that turn a
// face into quads, paths, polylines and one label line on a kit::Painter, in capsule pixels.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "capsule/trace_drawing.h"
#include "core/config.h"
#include "kit/painter.h"

namespace tq::capsule_window {

inline constexpr float kCapsuleWidth = 90;
inline constexpr float kCapsuleHeight = 31;
inline constexpr float kBodyHeight = capsule::U * 68;
inline constexpr float kBodyRadius = capsule::U * 34;
inline constexpr float kCenterY = capsule::BASELINE_Y;

struct CapsulePalette {
  kit::Rgba body;
  kit::Rgba border;
  kit::Rgba foreground;
  kit::Rgba strong;
  friend bool operator==(const CapsulePalette&, const CapsulePalette&) = default;
};

CapsulePalette cream_palette();
CapsulePalette charcoal_palette();
// Cream in a dark appearance, charcoal in a light one; Auto follows the window's appearance.
CapsulePalette palette_for(config::AppearanceMode mode, bool window_dark);

inline constexpr std::uint32_t kRecordingRed = 0xC4392BFF;
inline constexpr std::uint32_t kErrorText = 0xE8604FFF;

struct LiveFace {
  capsule::CapsuleFrame frame;
};
struct FadingFace {
  capsule::CapsuleFrame frame;
  float fade = 0;  // 0 at the cancel, 1 when gone
};
struct UndoFace {
  std::string label;
  float appear = 0;  // 0 at the cancel, 1 when the button is fully shown
  bool hovered = false;
};
struct ErrorFace {
  std::string label;
  bool retry = false;
  bool hovered = false;  // over the retry button
};
using CapsuleFace = std::variant<LiveFace, FadingFace, UndoFace, ErrorFace>;

// Paints `face` with its top-left corner at `origin`.
void paint_face(kit::Painter& painter, const CapsuleFace& face, const CapsulePalette& palette,
                kit::PointF origin = {});

// The drawing steps, each at the painter's current origin.
void paint_capsule_body(kit::Painter& painter, const kit::Rgba& body, const kit::Rgba& border);
void paint_voice_strokes(kit::Painter& painter, const capsule::CapsuleFrame& frame, bool fade_in,
                         float fade_origin, const kit::Rgba& color, float alpha);
void paint_typeset_marks(kit::Painter& painter, const capsule::CapsuleFrame& frame, float limit,
                         const kit::Rgba& color);
void paint_baseline_dots(kit::Painter& painter, const capsule::CapsuleFrame& frame,
                         const kit::Rgba& color, float alpha);
void paint_stroke_path(kit::Painter& painter, const std::vector<kit::PointF>& points,
                       const kit::Rgba& color, float width, float alpha);
std::vector<kit::PointF> retry_arc_points();
std::vector<kit::PointF> undo_arc_points(float scale);

}  // namespace tq::capsule_window

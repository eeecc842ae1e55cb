#pragma once
// The drawing interface every custom-painted element uses: quads, filled paths, stroked
// polylines, clips, shaped text lines, drop shadows and tinted icons. Qt-free: QtPainter renders
// it, RecordingPainter turns it into a display list that tests compare exactly.

#include <string>
#include <vector>

#include "kit/geometry.h"

namespace tq::kit {

// A filled rectangle with corner radii and an optional border drawn inside its edge.
struct Quad {
  RectF rect;
  Corners radii;
  Rgba fill;
  Edges border_widths;
  Rgba border;
};

// Closed polygons filled together with the non-zero rule, so overlapping strokes leave no holes.
struct Path {
  std::vector<std::vector<PointF>> polygons;
};

struct Polyline {
  std::vector<PointF> points;
  float width = 1;
  Rgba color;
};

enum class TextAlign { Left, Center, Right };

struct FontSpec {
  float size = 13;  // pixels
  int weight = 400;
  // Empty: the system's interface font.
  std::string family;
  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// One shaped line of text laid out in `box`: vertically centred on the box's height (its line
// height), placed horizontally by `align`.
struct TextRun {
  std::string text;  // UTF-8
  RectF box;
  FontSpec font;
  Rgba color;
  TextAlign align = TextAlign::Left;
  // Clip the glyphs to `box` (intersected with the current clip).
  bool clip = false;
};

// A blurred rounded rectangle under an element; `rect` and `radii` already include the offset
// and the spread.
struct ShadowQuad {
  RectF rect;
  Corners radii;
  float blur = 0;
  Rgba color;
};

// A monochrome SVG from the asset source, painted in `color`.
struct IconDraw {
  std::string path;
  RectF rect;
  Rgba color;
};

class Painter {
 public:
  virtual ~Painter() = default;
  virtual void quad(const Quad& q) = 0;
  virtual void fill_path(const Path& path, const Rgba& color) = 0;
  virtual void stroke_polyline(const Polyline& line) = 0;
  // Clips what follows to the rounded rectangle, intersected with the clip in force.
  virtual void push_clip(const RectF& rect, const Corners& radii = {}) = 0;
  virtual void pop_clip() = 0;
  virtual void text(const TextRun& run) = 0;
  virtual void shadow(const ShadowQuad& s) = 0;
  virtual void icon(const IconDraw& icon) = 0;
  // Moves the origin of what follows; not a drawing operation, and not recorded.
  virtual void push_offset(PointF delta) = 0;
  virtual void pop_offset() = 0;
};

}  // namespace tq::kit

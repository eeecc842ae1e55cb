#pragma once
// The Qt back end of kit::Painter: draws quads, paths, polylines, clips, text, blurred shadows
// and tinted SVG icons on a QPainter.

#include "kit/painter.h"

class QPainter;
class QFont;
class QPainterPath;
class QString;

namespace tq::kit {

class QtPainter final : public Painter {
 public:
  explicit QtPainter(QPainter& painter);

  void quad(const Quad& q) override;
  void fill_path(const Path& path, const Rgba& color) override;
  void stroke_polyline(const Polyline& line) override;
  void push_clip(const RectF& rect, const Corners& radii = {}) override;
  void pop_clip() override;
  void text(const TextRun& run) override;
  void shadow(const ShadowQuad& s) override;
  void icon(const IconDraw& icon) override;
  void push_offset(PointF delta) override;
  void pop_offset() override;

 private:
  QPainter& p_;
};

// The font of a FontSpec: pixel sizes may be fractional; "monospace" means the fixed font.
QFont make_font(const FontSpec& spec);

// The outline of a rectangle with four corner radii (each limited to half the shorter side).
QPainterPath rounded_rect_path(const RectF& rect, const Corners& radii);

// A colour as Qt style sheets write it: "rgba(r, g, b, a)".
QString style_sheet_color(const Rgba& c);

}  // namespace tq::kit

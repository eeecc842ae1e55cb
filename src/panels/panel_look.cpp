/*
 * Turns the palette constants into the box and text styles the panel views are built from, and
 * readies a view's window in two steps: it is made frameless first, then its outline is rounded by
 * the radius the caller passes.
 */
#include "panels/panel_look.h"

#include <QWidget>

#include "kit/window.h"

namespace tq::panels {

kit::BoxStyle ground_style(kit::Direction direction, float radius) {
  kit::BoxStyle s;
  s.direction = direction;
  s.radii = kit::Corners::all(radius);
  s.background = kit::Rgba::hex(kGround);
  s.border_widths = kit::Edges::all(1);
  s.border = kit::Rgba::hex(kEdge);
  return s;
}

kit::Text* panel_text(std::string text, float size, int weight, std::uint32_t rgba,
                      kit::TextMode mode) {
  kit::TextStyle s;
  s.font = kit::FontSpec{size, weight, {}};
  s.color = kit::Rgba::hex(rgba);
  s.mode = mode;
  return new kit::Text(std::move(text), s);
}

void prepare_panel_window(QWidget* view, float radius) {
  kit::prepare_frameless_window(view);
  kit::round_window_outline(view, radius);
}

}  // namespace tq::panels

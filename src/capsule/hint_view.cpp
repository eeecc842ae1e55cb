/*
 * Draws the hint pill as one centred line of text, rebuilding its style and its text child on each
 * render from the stored text and the appearance in force.
 */
#include "capsule/hint_view.h"

#include "capsule/capsule_element.h"
#include "kit/text.h"

namespace tq::capsule_window {

// The cream pill goes with a dark appearance, and the near-black one with the rest. The window's
// own darkness counts only in Auto, so an explicit choice overrides it.
HintColors hint_colors(config::AppearanceMode appearance, bool window_dark) {
  const bool cream = appearance == config::AppearanceMode::Dark ||
                     (appearance == config::AppearanceMode::Auto && window_dark);
  if (cream)
    return {kit::Rgba::hex(0xFAF7F0FF), kit::Rgba::hex(0x16160FFF), kit::Rgba::hex(0x0000001A)};
  return {kit::Rgba::hex(0x101418FF), kit::Rgba::hex(0xFAF7F0FF), kit::Rgba::hex(0xFFFFFF14)};
}

HintView::HintView(base::Executor& executor, std::string text, config::AppearanceMode appearance,
                   QWidget* parent)
    : kit::View(executor, {}, parent), text_(std::move(text)), appearance_(appearance) {}

void HintView::set_text(std::string text) {
  text_ = std::move(text);
  request_rebuild();
}

void HintView::render() {
  // Colours are worked out per render and not stored, so Auto follows the window's appearance at
  // the next rebuild.
  const HintColors c = hint_colors(appearance_, window_appearance_dark());
  kit::BoxStyle style;
  style.direction = kit::Direction::Row;
  style.padding = kit::Edges::symmetric(0, 9);
  style.justify = kit::Justify::Center;
  style.align = kit::Align::Center;
  style.radii = kit::Corners::all(9999);
  style.background = c.fill;
  style.border_widths = kit::Edges::all(1);
  style.border = c.border;
  set_style(style);
  // The old text child has to go first, or each render would add another beside it.
  clear();
  kit::TextStyle text;
  text.font = kit::FontSpec{10.5f, 500, {}};
  text.color = c.text;
  text.mode = kit::TextMode::Line;
  add(new kit::Text(text_, text));
}

}  // namespace tq::capsule_window

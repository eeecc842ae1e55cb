/*
 * Builds a button from its label, icon, style and size by discarding its children and making them
 * anew whenever one of the first two changes. The constructor and both setters store their value
 * and then call rebuild, which derives the box style and creates the icon and text. Hover is left
 * to Box through the style; the pressed colour is worked out on demand in current_background and
 * needs no rebuild.
 */
#include "kit/button.h"

#include "kit/icon.h"
#include "kit/text.h"

namespace tq::kit {
namespace {

struct Metrics {
  Edges padding;
  Edges icon_only_padding;
  float radius;
  float font_size;
  float icon_size;
  float gap;
};

// The values are matched to Metrics by position, so the order of its fields must stay in step with
// both lists.
Metrics metrics_for(ButtonSize size) {
  if (size == ButtonSize::Small) return {Edges::symmetric(4, 10), Edges::all(4), 7, 12, 13, 5};
  return {Edges::symmetric(7, 14), Edges::all(6), 8, 13, 15, 6};
}

}  // namespace

Button::Button(std::string label, ButtonStyle style, ButtonSize size, QWidget* parent)
    : Box({}, parent), label_(std::move(label)), style_(style), size_(size) {
  FlexItem it;
  // A crowded row takes space from its other children instead of squeezing the button below its
  // content.
  it.shrink = 0;
  set_item(it);
  rebuild();
}

Button* Button::icon_only(std::string icon_path, ButtonStyle style, ButtonSize size,
                          QWidget* parent) {
  // Built with an empty label, so rebuild chooses the icon-only padding; set_icon then rebuilds
  // with the icon in place.
  auto* b = new Button({}, style, size, parent);
  b->set_icon(std::move(icon_path));
  return b;
}

void Button::set_icon(std::string path) {
  icon_path_ = std::move(path);
  rebuild();
}

void Button::set_label(std::string label) {
  label_ = std::move(label);
  rebuild();
}

Color Button::foreground() const {
  switch (style_) {
    case ButtonStyle::Primary:
      return key("primary.foreground");
    case ButtonStyle::Danger:
      return key("danger.foreground");
    case ButtonStyle::Default:
      return key("secondary.foreground");
    case ButtonStyle::Ghost:
      return key("foreground");
  }
  return key("foreground");
}

void Button::rebuild() {
  const Metrics m = metrics_for(size_);
  BoxStyle s;
  s.direction = Direction::Row;
  s.align = Align::Center;
  s.justify = Justify::Center;
  s.gap = m.gap;
  // Equal padding on all sides keeps a lone square icon square: at Normal size, 15 + 2 * 6 = 27
  // before any border.
  s.padding = label_.empty() ? m.icon_only_padding : m.padding;
  s.radii = Corners::all(m.radius);
  s.pointer_cursor = true;
  switch (style_) {
    case ButtonStyle::Primary:
      s.background = key("primary.background");
      s.hover_background = key("primary.hover.background");
      break;
    case ButtonStyle::Default:
      s.background = key("secondary.background");
      s.hover_background = key("secondary.hover.background");
      s.border_widths = Edges::all(1);
      s.border = key("border");
      break;
    case ButtonStyle::Ghost:
      s.hover_background = key("secondary.hover.background");
      break;
    case ButtonStyle::Danger:
      s.background = key("danger.background");
      s.hover_background = key("danger.background", 0.9f);
      break;
  }
  // The old icon and label must go first, or each setter call would add a second set beside them.
  clear();
  set_style(s);
  if (!icon_path_.empty()) add(new Icon(icon_path_, m.icon_size, foreground()));
  if (!label_.empty()) {
    TextStyle ts;
    ts.font = {m.font_size, 500, {}};
    ts.color = foreground();
    add(new Text(label_, ts));
  }
}

Color Button::current_background() const {
  // A disabled button shows no pressed colour, even if a press was recorded.
  if (pressed() && isEnabled()) {
    switch (style_) {
      case ButtonStyle::Primary:
        return key("primary.active.background");
      case ButtonStyle::Default:
      case ButtonStyle::Ghost:
        return key("secondary.active.background");
      case ButtonStyle::Danger:
        return key("danger.background", 0.8f);
    }
  }
  return Box::current_background();
}

}  // namespace tq::kit

/*
 * Builds the pieces the settings views are laid out from: captioned cards of rows, a title with a
 * control beside it, a status chip and a slot of fixed width. Elements are created with new and
 * returned as raw pointers for the caller to place in a parent. Colours are mostly given as theme
 * keys rather than fixed values, and label() makes the texts of the other builders.
 */
#include "settings/settings_rows.h"

#include "i18n/i18n.h"
#include "kit/switch.h"

namespace tq::settings {

using kit::Box;
using kit::BoxStyle;
using kit::key;

kit::Text* label(std::string text, float size, int weight, kit::Color color, kit::TextMode mode) {
  kit::TextStyle style;
  style.font = kit::FontSpec{size, weight, {}};
  style.color = std::move(color);
  style.mode = mode;
  return new kit::Text(std::move(text), style);
}

Box* group(std::string caption, std::vector<kit::Element*> rows) {
  BoxStyle outer;
  outer.direction = kit::Direction::Column;
  outer.gap = 9;
  auto* result = new Box(outer);
  result->add(label(std::move(caption), 11, 600, key("muted.foreground")));

  BoxStyle card_style;
  card_style.direction = kit::Direction::Column;
  card_style.background = key("secondary.background");
  card_style.border_widths = kit::Edges::all(1);
  card_style.border = key("border");
  card_style.radii = kit::Corners::all(11);
  // Cuts the rows and dividers off at the card's rounded corners.
  card_style.clip = true;
  auto* card = result->add(new Box(card_style));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    card->add(rows[i]);
    // Dividers stand only between rows: three rows get two, one row gets none, and an empty list
    // leaves an empty card.
    if (i + 1 == rows.size()) continue;
    BoxStyle divider_style;
    divider_style.background = key("border");
    auto* divider = card->add(new Box(divider_style));
    kit::FlexItem item;
    item.width = kit::Length::full();
    item.height = kit::Length::px(1);
    // Keeps the one-pixel line from being squeezed away when the column is short of height.
    item.shrink = 0;
    divider->set_item(item);
  }
  return result;
}

Box* row(std::string title, std::optional<std::string> subtitle, kit::Element* control) {
  BoxStyle style;
  style.align = kit::Align::Center;
  style.justify = kit::Justify::SpaceBetween;
  style.gap = 16;
  style.padding = kit::Edges::symmetric(13, 16);
  auto* result = new Box(style);
  result->set_item(kit::full_width_item());

  BoxStyle left_style;
  left_style.direction = kit::Direction::Column;
  left_style.gap = 2;
  auto* left = result->add(new Box(left_style));
  kit::FlexItem left_item;
  // As in flexbox layout generally, a minimum of 0 lets this column become narrower than its text,
  // so that long titles wrap instead of pushing the control out.
  left_item.min_width = 0;
  left->set_item(left_item);
  left->add(label(std::move(title), 13.5f, 500, key("foreground"), kit::TextMode::Wrap));
  if (subtitle)
    left->add(
        label(std::move(*subtitle), 11.5f, 400, key("muted.foreground"), kit::TextMode::Wrap));
  // A null control gives a row of text only. Otherwise the control keeps its width and the text
  // column gives way.
  if (control) {
    control->item().shrink = 0;
    result->add(control);
  }
  return result;
}

Box* switch_row(std::string title, std::optional<std::string> subtitle, kit::Switch* control) {
  return row(std::move(title), std::move(subtitle), control);
}

Box* permission_status(bool granted) {
  // One key colours both parts: the text in full and the fill behind it at 12% opacity.
  const std::string color = granted ? "success.background" : "danger.background";
  BoxStyle style;
  style.padding = kit::Edges::symmetric(2, 9);
  // Far more than half the chip's height, which makes its ends fully round.
  style.radii = kit::Corners::all(9999);
  style.background = kit::Color::with_alpha(color, 0.12f);
  style.align = kit::Align::Center;
  auto* chip = new Box(style);
  chip->item().grow = 0;
  chip->item().shrink = 0;
  chip->add(
      label(i18n::text(granted ? "common.granted" : "common.not_granted"), 11, 600, key(color)));
  return chip;
}

Box* fixed_slot(float width, kit::Element* child) {
  auto* slot = new Box();
  kit::FlexItem item;
  item.width = kit::Length::px(width);
  item.grow = 0;
  item.shrink = 0;
  slot->set_item(item);
  // The child's item is copied and only grow is changed, so its other layout settings survive
  // while it fills the slot. `child` must not be null.
  kit::FlexItem child_item = child->item();
  child_item.grow = 1;
  child->set_item(child_item);
  slot->add(child);
  return slot;
}

}  // namespace tq::settings

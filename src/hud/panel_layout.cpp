/*
 * Sizes panels before they are drawn by scaling the text's width units, adding a fixed allowance
 * and clamping, and centres a panel on its anchor.
 */
#include "hud/panel_layout.h"

#include <algorithm>
#include <cmath>

#include "hud/text_measure.h"

namespace tq::hud {

PanelSize hint_size(std::string_view text) {
  const float width = 18.0f + 10.5f * text_measure::width_units(text);
  return {std::clamp(width, 56.0f, 180.0f), 20.0f};
}

PanelSize toast_size(std::string_view message, bool with_action) {
  const float width = 11.5f * text_measure::width_units(message) + (with_action ? 55.5f : 28.0f);
  return {std::clamp(width, 90.0f, 200.0f), 31.0f};
}

PanelSize update_prompt_size(std::string_view message) {
  const float text = std::clamp(11.5f * text_measure::width_units(message) + 28.0f, 90.0f, 200.0f);
  // The second clamp acts on a width already between 152 and 262: 10 units give 143, then 205, cut
  // to 200.
  return {std::clamp(text + 62.0f, 90.0f, 200.0f), 31.0f};
}

Origin anchored_origin(const Frame& anchor, PanelSize panel, Placement placement) {
  const double x = anchor.x + (anchor.width - panel.width) / 2.0;
  const double y = placement == Placement::CardOnAnchor ? anchor.y : anchor.y + anchor.height + 6.0;
  return {std::round(x), std::round(y)};
}

}  // namespace tq::hud

#pragma once
// The sizes of the controller's small panels, computed from their text before the windows
// exist (the hint, the toast and the update prompt), and where a panel goes against its anchor.

#include <cstdint>
#include <string_view>

#include "hud/ports.h"

namespace tq::hud {

PanelSize hint_size(std::string_view text);
PanelSize toast_size(std::string_view message, bool with_action);
PanelSize update_prompt_size(std::string_view message);

// Screen coordinates with the origin at the bottom left, in points.
struct Frame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
struct Origin {
  double x = 0;
  double y = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// Centred on the anchor; a card on the anchor has its bottom edge on the anchor's, any other
// placement stands 6 points above the anchor's top edge. Rounded to whole points, halves
// away from zero.
Origin anchored_origin(const Frame& anchor, PanelSize panel, Placement placement);

}  // namespace tq::hud

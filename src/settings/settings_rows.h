#pragma once
// The building blocks every settings tab shares, so that all of them look alike: a group (a
// caption over a rounded card whose rows are parted by thin dividers), a row (title, optional
// subtitle, a control at the right), and the green or red chip that shows a permission's state.
// They take texts already looked up and elements already built, and hold no state.

#include <optional>
#include <string>
#include <vector>

#include "kit/box.h"
#include "kit/text.h"

namespace tq::kit {
class Switch;
}

namespace tq::settings {

// Caption 11 px semibold in "muted.foreground", then the card ("secondary.background", 1 px
// "border", radius 11, clipped) holding the rows with a 1 px "border" divider between two rows.
kit::Box* group(std::string caption, std::vector<kit::Element*> rows);

// A full-width row: the title (13.5 px, 500) over the subtitle (11.5 px, "muted.foreground"),
// which wraps rather than push the control out; the control at the right end.
kit::Box* row(std::string title, std::optional<std::string> subtitle, kit::Element* control);
// The same with a switch the caller built (id, state and handler) as the control.
kit::Box* switch_row(std::string title, std::optional<std::string> subtitle, kit::Switch* control);

// "Granted" in "success.background" or "Not granted" in "danger.background": 11 px semibold on
// the same colour at 12 % opacity, fully rounded.
kit::Box* permission_status(bool granted);

// A text element in one of the sizes the settings use.
kit::Text* label(std::string text, float size, int weight, kit::Color color,
                 kit::TextMode mode = kit::TextMode::Line);

// A box that neither grows nor shrinks, `width` wide, holding `child` (the 200 px select slot).
kit::Box* fixed_slot(float width, kit::Element* child);

}  // namespace tq::settings

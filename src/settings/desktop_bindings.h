#pragma once
// The lines a desktop's own key bindings need to fire the triggers, for a desktop that keeps the
// person's keys from the program (a Wayland compositor): each press and release runs
// talvo-quorl-trigger, which hands it to the running program. The lines are sway's, whose
// configuration Settings shows; the README has Hyprland's and river's beside them.

#include <string>
#include <vector>

namespace tq::settings {

// With hold-to-talk a press line and a release line per trigger; otherwise the release lines
// alone, which act as the trigger keys do once a chord is let go.
std::vector<std::string> sway_binding_lines(bool hold_to_talk);

// The commands of KDE Plasma's custom shortcuts, one per trigger. KDE runs a shortcut's command as
// its key goes down and never as it goes up, so each hands over the event that acts in toggle
// mode.
std::vector<std::string> kde_shortcut_commands();

}  // namespace tq::settings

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

// GNOME's custom shortcuts run their command as the key goes down, and only then: one command per
// trigger, which acts as a toggle.
std::vector<std::string> gnome_shortcut_commands();

}  // namespace tq::settings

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

// The commands of a desktop whose custom shortcuts run a command as their key goes down and never
// as it goes up (GNOME, KDE Plasma): one per trigger, each handing over the event that acts in
// toggle mode.
std::vector<std::string> press_only_shortcut_commands();

}  // namespace tq::settings

#pragma once
// The lines a desktop's own key bindings need to fire the triggers, for a desktop that keeps the
// person's keys from the program (a Wayland compositor): each press and release runs
// talvo-quorl-trigger, which hands it to the running program. The lines are sway's, whose
// configuration Settings shows; the README has Hyprland's and river's beside them.

#include <string>
#include <vector>

namespace tq::kit {
class Box;
}  // namespace tq::kit

namespace tq::settings {

// Whether the desktop's own bindings give the triggers: it keeps the person's keys from the
// program, so no key tap, recorder or Escape key serves there. Every view asks this one question.
bool triggers_from_bindings();

// What the person does on such a desktop to have the shortcuts: what the desktop assigned where
// it binds them for the program, else the lines or commands to add to its own bindings, and
// what stands in for Escape and the copy key. The Recording tab and the onboarding show it.
kit::Box* desktop_shortcuts_body(bool hold_to_talk);

// With hold-to-talk a press line and a release line per trigger; otherwise the release lines
// alone, which act as the trigger keys do once a chord is let go.
std::vector<std::string> sway_binding_lines(bool hold_to_talk);

// The commands of a desktop whose custom shortcuts run a command as their key goes down and never
// as it goes up (GNOME, KDE Plasma): one per trigger, each handing over the event that acts in
// toggle mode.
std::vector<std::string> press_only_shortcut_commands();

}  // namespace tq::settings

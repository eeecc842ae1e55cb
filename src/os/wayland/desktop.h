#pragma once
// The real desktop of a Wayland compositor: the keys, the clipboard and the window in front by
// the road each finds (the wlroots protocols, KWin's own, mutter's remote-desktop session, the
// desktop portals); the triggers from the compositor's bindings or the GlobalShortcuts portal;
// everything else from the X11 desktop on XWayland, where the program's own windows stay.
// Start-up installs it for a run in a Wayland session whose compositor answers.

#include <string>
#include <vector>

#include "os/common/roads.h"
#include "os/desktop.h"

namespace tq::os::wayland {

// Whether $WAYLAND_DISPLAY names a compositor that accepts a connection now.
bool compositor_answers();

// What the compositor offers a connection of a moment (which makes no object: no keyboard, no
// key typed), with the session bus's services asked through the calls the choice may make.
DesktopFacts probed_facts();

// The record of the roads chosen, no session opened yet; each call named, none copied from
// another desktop but the parts XWayland answers.
Desktop assembled_desktop(const Roads& roads);

// Opens what the roads need for the run: mutter's session, the portals'.
void start_roads(const Roads& roads, const Desktop& desktop);

// The desktop of the roads the compositor's facts choose, its sessions started. A part no road
// of the compositor's answers is the X11 desktop's, which reaches XWayland's windows only;
// `missing` names the protocols the compositor lacks for it, `reasons` each road and why. The
// connection for the run is made at the parts' first use, or by connect_for_the_run().
Desktop wayland_desktop(std::vector<std::string>* found, std::vector<std::string>* missing,
                        std::string* reasons = nullptr);

// Connects to the compositor for the run now, so that the first take does not wait for it.
void connect_for_the_run();

}  // namespace tq::os::wayland

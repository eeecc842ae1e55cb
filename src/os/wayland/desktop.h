#pragma once
// The real desktop of a Wayland compositor that offers the wlroots protocols: the keys, the
// clipboard and the window in front from the compositor; everything else from the X11 desktop on
// XWayland, where the program's own windows stay. Start-up installs it for a run in a Wayland
// session whose compositor answers.

#include <string>
#include <vector>

#include "os/desktop.h"

namespace tq::os::wayland {

// Whether $WAYLAND_DISPLAY names a compositor that accepts a connection now.
bool compositor_answers();

// The desktop from the protocols the compositor offers. A part whose protocol the compositor does
// not offer is the X11 desktop's, which reaches XWayland's windows only; `missing` names those
// protocols. The connection for the run is made at the parts' first use, or by
// connect_for_the_run().
Desktop wayland_desktop(std::vector<std::string>* found, std::vector<std::string>* missing);

// Connects to the compositor for the run now, so that the first take does not wait for it.
void connect_for_the_run();

}  // namespace tq::os::wayland

#pragma once
// Toolkit accessibility, the desktop's switch that makes applications put themselves on the
// accessibility bus: the `IsEnabled` property of the bus launcher's "org.a11y.Status" on the
// session bus. The launcher keeps it in the desktop's settings ("toolkit-accessibility" of
// "org.gnome.desktop.interface"), so it outlives the session. No GLib header comes with this one.

#include <optional>
#include <string>

namespace tq::os::x11::atspi {

// The address of the session bus the desktop's own applications share: the environment's, else
// the runtime folder's socket; none where the session has none (GLib would start one of its own).
std::optional<std::string> session_bus_address();

// Whether it is on; false without a session bus or a running bus launcher (which this never
// starts). Blocks at most about half a second.
bool toolkit_accessibility_enabled();
// Switches it on (starting the bus launcher where the session bus can) and says whether it is on
// afterwards; one log line either way. Only for the person's own request: it persists.
bool enable_toolkit_accessibility();

}  // namespace tq::os::x11::atspi

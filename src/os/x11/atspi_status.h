#pragma once
// Toolkit accessibility, the desktop's switch that makes applications put themselves on the
// accessibility bus: the `IsEnabled` property of the bus launcher's "org.a11y.Status" on the
// session bus. The launcher keeps it in the desktop's settings ("toolkit-accessibility" of
// "org.gnome.desktop.interface"), so it outlives the session. No GLib header comes with this one.
//
// Qt 5 applications read neither: they join the bus only when "ScreenReaderEnabled" is on (which
// the desktop copies into its own setting that starts the screen reader) or when the display's
// root window names the bus in its "AT_SPI_BUS" property, as the launcher writes it where it
// knows the display. Once toolkit accessibility is on, the property is written where it is
// missing or names another bus, so the Qt 5 applications started afterwards can be read; no
// screen reader is involved.

#include <optional>
#include <string>

namespace tq::os::x11::atspi {

// The address of the session bus the desktop's own applications share: the environment's, else
// the runtime folder's socket; none where the session has none (GLib would start one of its own).
std::optional<std::string> session_bus_address();

// Whether it is on; false without a session bus or a running bus launcher (which this never
// starts). Blocks at most about half a second; the first time it finds it on in a run, also
// about half a second for the bus's address on the display.
bool toolkit_accessibility_enabled();
// Switches it on (starting the bus launcher where the session bus can) and says whether it is on
// afterwards; one log line either way. Only for the person's own request: it persists.
bool enable_toolkit_accessibility();

}  // namespace tq::os::x11::atspi

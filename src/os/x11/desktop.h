#pragma once
// The real desktop of an X11 display, every part its own: the display's clipboard, XTest keys,
// the active window, AT-SPI, the machine's child processes, the system tray, xdg-open, the Secret
// Service, ALSA, ... Nothing of it is the simulation's. Start-up installs it for a run on a
// display that did not ask for the development desktop.

#include "os/desktop.h"

namespace tq::os::x11 {

// Each part is named in `answered_by`; where this desktop has no counterpart (the input sources'
// switch), the part answers plainly and its name says so.
Desktop real_desktop();

}  // namespace tq::os::x11

#pragma once
// The real desktop of an X11 display: each part answered by the display where it is written for
// real (its clipboard, XTest keys, the active window, AT-SPI, ...), by the simulation otherwise.
// Start-up installs it for a run on a display that did not ask for the development desktop.

#include "os/desktop.h"

namespace tq::os::x11 {

// Real: the pasteboard (CLIPBOARD and PRIMARY), the synthetic keys (XTest), the workspace's
// running applications (the active window), Accessibility (AT-SPI) and the permissions (what
// the display lets the program do). The other parts are the simulation's.
Desktop real_desktop();

}  // namespace tq::os::x11

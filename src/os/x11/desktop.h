#pragma once
// The real desktop of an X11 display: each part answered by the display where it is written for
// real (its clipboard, XTest keys, the active window, AT-SPI, ...), by the simulation otherwise.
// Start-up installs it for a run on a display that did not ask for the development desktop.

#include "os/desktop.h"

namespace tq::os::x11 {

// No part is real yet: every one is the simulation's, so a run on it behaves as a run on the
// simulated desktop.
Desktop real_desktop();

}  // namespace tq::os::x11

#pragma once
// The loss of the X display (its server ended or its connection broke): Xlib's own handler
// prints "XIO: fatal IO error" and exits at once, on whichever thread met it, with a take's
// audio still in memory. Here the program chooses what happens instead.

namespace tq::os::linux_desktop {

// From now on every Xlib connection of the process (Qt's included, so after the application is
// made) that meets the display's loss calls `handler` on the thread that met it. It must not
// return: that connection is gone for good.
void on_display_loss(void (*handler)());

}  // namespace tq::os::linux_desktop

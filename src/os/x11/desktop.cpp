#include "os/x11/desktop.h"

#include "os/sim/desktop.h"
#include "os/x11/parts.h"

namespace tq::os::x11 {

Desktop real_desktop() {
  // A part made real replaces its table here and names itself in `answered_by`.
  Desktop real = sim::simulated_desktop();
  real.name = "X11";
  real.pasteboard = pasteboard_part();
  real.answered_by.pasteboard = "X11";
  real.synthetic_events = synthetic_events_part();
  real.answered_by.synthetic_events = "X11";
  real.workspace = workspace_part();
  real.answered_by.workspace = "X11";
  real.accessibility = accessibility_part();
  real.answered_by.accessibility = "X11";
  return real;
}

}  // namespace tq::os::x11

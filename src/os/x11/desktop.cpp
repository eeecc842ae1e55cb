#include "os/x11/desktop.h"

#include "os/sim/desktop.h"

namespace tq::os::x11 {

Desktop real_desktop() {
  // A part made real replaces its table here and names itself in `answered_by`.
  Desktop real = sim::simulated_desktop();
  real.name = "X11";
  return real;
}

}  // namespace tq::os::x11

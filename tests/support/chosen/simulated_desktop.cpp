// Every program of the tests runs on the simulated desktop unless a test installs another: the
// system interfaces answer only a desktop that was chosen, so this choice is made before main.

#include "os/desktop.h"
#include "os/sim/desktop.h"

namespace {

const bool installed = [] {
  tq::os::install_desktop(tq::os::sim::simulated_desktop());
  return true;
}();

}  // namespace

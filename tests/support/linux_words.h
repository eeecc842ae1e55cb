#pragma once
// The simulated desktop speaking with the words of the X11 desktop (its key names, its own texts
// where the simulation's name a Mac), as the real desktop of a display answers them, while a
// value lives; the simulation alone after it. For the suites that link the X11 desktop.

#include "os/desktop.h"
#include "os/sim/desktop.h"
#include "os/x11/parts.h"

namespace tq::test {

class LinuxWords {
 public:
  LinuxWords() {
    os::Desktop desktop = os::sim::simulated_desktop();
    desktop.words = os::x11::words_part();
    os::install_desktop(desktop);
  }
  ~LinuxWords() { os::install_desktop(os::sim::simulated_desktop()); }
  LinuxWords(const LinuxWords&) = delete;
  LinuxWords& operator=(const LinuxWords&) = delete;
};

}  // namespace tq::test

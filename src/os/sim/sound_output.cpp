// Muting as a Mac does it: the scripting host sets the output's mute, and unmuting sets it off
// whatever it was before.

#include <string>

#include "os/sim/desktop.h"

namespace tq::os {

void sim::set_system_output_muted(bool muted) {
  (void)sim::spawn_process({"/usr/bin/osascript", "-e",
                            std::string("set volume output muted ") + (muted ? "true" : "false")});
}

}  // namespace tq::os

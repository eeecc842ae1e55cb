#pragma once
// The Linux desktop under the simulated one: the tray shows the status item, Qt's event loop
// ends on Quit, the screens and the program's windows are Qt's, child processes and xdg-open are
// real, the keychain is the Secret Service once one answers, and the microphone is ALSA's.

#include <memory>

#include "os/sim/host.h"

namespace tq::os::linux_desktop {

std::shared_ptr<sim::Host> host();

// Puts the Linux host under the current world and every world made after it.
void install_host();

}  // namespace tq::os::linux_desktop

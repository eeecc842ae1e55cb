/*
 * Describes the simulated machine with fixed values, without querying the system.
 */
#include "os/sim/desktop.h"

namespace tq::os::sim {

MachineDescription describe_machine() { return {"macOS", "", "aarch64"}; }

}  // namespace tq::os::sim

#pragma once
// The machine the program runs on, as the recognition server is told it: the operating system,
// its version and the processor architecture.

#include <string>

namespace tq::os {

struct MachineDescription {
  std::string operating_system;
  // Empty when the system does not say.
  std::string os_version;
  std::string architecture;
};

// What the machine is: its operating system, version and architecture.
struct MachinePart {
  MachineDescription (*describe)();
};

}  // namespace tq::os

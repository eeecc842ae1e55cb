// The fuzz programs run without the simulated desktop (its world would bring every part of it
// along): the program's folders are the simulation's places under the home, as its desktop would
// answer.

#include "os/folders.h"
#include "os/sim/desktop.h"

namespace tq::os {

std::optional<std::filesystem::path> program_data_dir() { return sim::program_data_dir(); }
std::optional<std::filesystem::path> program_log_dir() { return sim::program_log_dir(); }

}  // namespace tq::os

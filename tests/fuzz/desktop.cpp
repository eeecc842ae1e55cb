// The fuzz programs run without the simulated desktop (its world would bring every part of it
// along): their desktop answers the two parts the parsers reach, the program's folders as the
// simulation's places under the home and the preferred languages as the session's own, as the
// simulated desktop would answer unscripted.

#include "os/desktop.h"
#include "os/sim/desktop.h"

namespace tq::os {

const Desktop& desktop() {
  static const Desktop parsers = [] {
    Desktop d{};
    d.name = "fuzz";
    d.folders.data_dir = &sim::program_data_dir;
    d.folders.log_dir = &sim::program_log_dir;
    d.languages.preferred = &common::session_languages;
    return d;
  }();
  return parsers;
}

}  // namespace tq::os

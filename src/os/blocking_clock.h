#pragma once
// The monotonic clock and the sleep of a thread that blocks on the system: the Accessibility
// reads that wait for another application, their deadlines, and the short pauses between such
// calls. On the simulated desktop this is virtual time that moves only while something blocks.

#include "base/executor.h"

namespace tq::os {

// The monotonic clock and the sleep of a thread that blocks on the system (os/blocking_clock.h):
// the machine's own on a real desktop, virtual time in the simulation.
struct BlockingClockPart {
  base::TimePoint (*now)();
  // Blocks the calling thread for `duration`.
  void (*sleep)(base::Duration duration);
};

}  // namespace tq::os

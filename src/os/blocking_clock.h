#pragma once
// The monotonic clock and the sleep of a thread that blocks on the system: the Accessibility
// reads that wait for another application, their deadlines, and the short pauses between such
// calls. On the simulated desktop this is virtual time that moves only while something blocks.

#include "base/executor.h"

namespace tq::os {

base::TimePoint blocking_now();
// Blocks the calling thread for `duration`.
void blocking_sleep(base::Duration duration);

}  // namespace tq::os

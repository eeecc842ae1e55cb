#pragma once
// The simulated desktop's blocking clock: virtual time that moves forward exactly by what the
// threads that block on the system sleep (slow Accessibility answers, the messaging time-out,
// pauses between Accessibility calls), so no test waits for it and every wait can be measured.

#include "base/executor.h"

namespace tq::os::sim {

class BlockingClock {
 public:
  // Everything slept since the last reset, by all threads together.
  base::Duration slept() const;
  void reset();
};

BlockingClock& blocking_clock();

}  // namespace tq::os::sim

#pragma once
// The simulated desktop's blocking clock: virtual time that moves forward exactly by what the
// threads that block on the system sleep (slow Accessibility answers, the messaging time-out,
// pauses between Accessibility calls), so no test waits for it and every wait can be measured.

#include <atomic>
#include <cstdint>

#include "base/executor.h"

namespace tq::os::sim {

class BlockingClock {
 public:
  // Everything slept in this world, by all threads together.
  base::Duration slept() const;
  // A thread blocks for `duration`: the clock moves on by it at once.
  void sleep(base::Duration duration);

 private:
  std::atomic<std::int64_t> slept_ns_{0};
};

BlockingClock& blocking_clock();

}  // namespace tq::os::sim

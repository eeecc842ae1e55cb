#include "os/sim/blocking_clock.h"

#include <atomic>
#include <chrono>

#include "os/blocking_clock.h"

namespace tq::os::sim {
namespace {

// Far from zero, so a caller that subtracts durations from now never underflows.
const base::TimePoint kOrigin = base::TimePoint{} + std::chrono::hours(24 * 365 * 2);

std::atomic<std::int64_t>& slept_ns() {
  static std::atomic<std::int64_t> ns{0};
  return ns;
}

}  // namespace

base::Duration BlockingClock::slept() const { return base::Duration(slept_ns().load()); }

void BlockingClock::reset() { slept_ns().store(0); }

BlockingClock& blocking_clock() {
  static BlockingClock c;
  return c;
}

}  // namespace tq::os::sim

namespace tq::os {

base::TimePoint blocking_now() { return sim::kOrigin + base::Duration(sim::slept_ns().load()); }

void blocking_sleep(base::Duration duration) {
  if (duration > base::Duration::zero()) sim::slept_ns().fetch_add(duration.count());
}

}  // namespace tq::os

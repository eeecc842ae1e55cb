#include "os/sim/blocking_clock.h"

#include <atomic>
#include <chrono>

#include "os/sim/desktop.h"
#include "os/sim/world.h"

namespace tq::os::sim {
namespace {

// Far from zero, so a caller that subtracts durations from now never underflows.
const base::TimePoint kOrigin = base::TimePoint{} + std::chrono::hours(24 * 365 * 2);

}  // namespace

base::Duration BlockingClock::slept() const { return base::Duration(slept_ns_.load()); }

void BlockingClock::sleep(base::Duration duration) {
  if (duration > base::Duration::zero()) slept_ns_.fetch_add(duration.count());
}

BlockingClock& blocking_clock() { return world().blocking_clock(); }

base::TimePoint blocking_now() { return kOrigin + blocking_clock().slept(); }

void blocking_sleep(base::Duration duration) { blocking_clock().sleep(duration); }

}  // namespace tq::os::sim

#pragma once
// Virtual time for tests: nothing runs until the test says so, and timers fire when the test
// advances the clock, never after a real wait. A background queue the test completes by hand.

#include <deque>
#include <mutex>
#include <thread>

#include "base/background.h"
#include "base/executor.h"
#include "base/timer_queue.h"

namespace tq::test {

class ManualExecutor final : public base::Executor {
 public:
  ManualExecutor();

  void post(base::Task task) override;
  base::TimerId post_after(base::Duration delay, base::Task task) override;
  void cancel(base::TimerId id) override;
  void defer(base::Task task) override;
  base::TimePoint now() const override;
  base::WallTime wall_now() const override;
  bool on_executor_thread() const override;

  // Runs everything ready at the current virtual time, including what that work posts.
  std::size_t run_until_idle();
  // Moves virtual time forward by `d`, running each timer at its own due time, in order.
  std::size_t advance(base::Duration d);
  // Sets the wall clock alone (a clock jump); the monotonic clock is untouched.
  void set_wall_now(base::WallTime t);
  bool idle() const;

 private:
  base::TimerQueue queue_;
  base::TimePoint now_;
  base::Duration wall_offset_;
  std::thread::id thread_ = std::this_thread::get_id();
};

class ManualBackground final : public base::Background {
 public:
  void run(base::Task task) override;
  std::size_t pending() const;
  // Runs the oldest waiting task on the calling thread; false when none waits.
  bool run_next();
  std::size_t run_all();

 private:
  mutable std::mutex mutex_;
  std::deque<base::Task> tasks_;
};

}  // namespace tq::test

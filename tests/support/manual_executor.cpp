/*
 * Runs posted tasks and timers against a clock that moves only in advance(), and holds background
 * tasks until the test runs them. Wall time is the virtual clock plus an offset, so advancing
 * moves both.
 */
#include "support/manual_executor.h"

namespace tq::test {

// Virtual time starts far from zero so code that subtracts durations never underflows.
ManualExecutor::ManualExecutor()
    : now_(base::TimePoint{} + std::chrono::hours(24 * 365)),
      wall_offset_(std::chrono::system_clock::from_time_t(1'765'000'000).time_since_epoch() -
                   now_.time_since_epoch()) {}

void ManualExecutor::post(base::Task task) { queue_.post(std::move(task)); }

base::TimerId ManualExecutor::post_after(base::Duration delay, base::Task task) {
  // A negative delay counts as zero, so no timer is due before the current time.
  return queue_.add_timer(now_ + std::max(delay, base::Duration::zero()), std::move(task));
}

void ManualExecutor::cancel(base::TimerId id) { queue_.cancel(id); }

void ManualExecutor::defer(base::Task task) { queue_.defer(std::move(task)); }

base::TimePoint ManualExecutor::now() const { return now_; }

base::WallTime ManualExecutor::wall_now() const {
  return base::WallTime(
      std::chrono::duration_cast<base::WallTime::duration>(now_.time_since_epoch() + wall_offset_));
}

bool ManualExecutor::on_executor_thread() const { return std::this_thread::get_id() == thread_; }

std::size_t ManualExecutor::run_until_idle() {
  std::size_t ran = 0;
  while (auto task = queue_.take_ready(now_)) {
    (*task)();
    ++ran;
  }
  return ran;
}

std::size_t ManualExecutor::advance(base::Duration d) {
  base::TimePoint end = now_ + d;
  std::size_t ran = run_until_idle();
  // With timers due at 10 and 30 ms, advancing 20 ms from 0 stops at 10, runs that timer, then
  // ends at 20. A 5 ms timer set by the first is due at 15 and still runs in this call.
  while (auto due = queue_.next_due()) {
    if (*due > end) break;
    now_ = std::max(now_, *due);
    ran += run_until_idle();
  }
  now_ = end;
  ran += run_until_idle();
  return ran;
}

void ManualExecutor::set_wall_now(base::WallTime t) {
  wall_offset_ =
      std::chrono::duration_cast<base::Duration>(t.time_since_epoch()) - now_.time_since_epoch();
}

bool ManualExecutor::idle() const { return !queue_.has_ready(now_); }

void ManualBackground::run(base::Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

std::size_t ManualBackground::pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

bool ManualBackground::run_next() {
  base::Task task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // The lock is released first, since the task may itself call run(), which takes the same
  // non-recursive mutex.
  task();
  return true;
}

std::size_t ManualBackground::run_all() {
  // Tasks queued by a running task are run and counted too.
  std::size_t n = 0;
  while (run_next()) ++n;
  return n;
}

}  // namespace tq::test

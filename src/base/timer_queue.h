#pragma once
// The ordered queue of posted tasks, deferred tasks and timers shared by both executors, so the
// program's executor and the tests' virtual-time executor order work in exactly the same way.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "base/executor.h"

namespace tq::base {

class TimerQueue {
 public:
  void post(Task task);
  void defer(Task task);
  TimerId add_timer(TimePoint due, Task task);
  void cancel(TimerId id);

  // Takes the next task that may run at `now`: deferred tasks first, then posted tasks, then
  // the earliest due timer (timers due at the same instant run in the order they were added).
  std::optional<Task> take_ready(TimePoint now);
  std::optional<TimePoint> next_due() const;
  bool has_ready(TimePoint now) const;
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Task> deferred_;
  std::deque<Task> posted_;
  // Keyed by (due, sequence) so equal deadlines keep their order.
  std::map<std::pair<TimePoint, std::uint64_t>, Task> timers_;
  std::map<std::uint64_t, TimePoint> due_by_id_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tq::base

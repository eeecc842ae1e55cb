/*
 * Keeps deferred tasks, posted tasks and timers behind one mutex and hands them out singly through
 * take_ready, which moves the task out so the caller runs it after the lock is released. A timer
 * is recorded twice, by deadline to find the earliest and by id to cancel it, and both maps change
 * under the same lock.
 */
#include "base/timer_queue.h"

namespace tq::base {

void TimerQueue::post(Task task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

void TimerQueue::defer(Task task) {
  std::lock_guard lock(mutex_);
  deferred_.push_back(std::move(task));
}

TimerId TimerQueue::add_timer(TimePoint due, Task task) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  timers_.emplace(std::make_pair(due, id), std::move(task));
  due_by_id_.emplace(id, due);
  return TimerId{id};
}

void TimerQueue::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  auto it = due_by_id_.find(id.value);
  // A timer already taken or cancelled has no entry here, so a late or repeated cancel does
  // nothing.
  if (it == due_by_id_.end()) return;
  timers_.erase(std::make_pair(it->second, id.value));
  due_by_id_.erase(it);
}

std::optional<Task> TimerQueue::take_ready(TimePoint now) {
  std::lock_guard lock(mutex_);
  if (!deferred_.empty()) {
    Task t = std::move(deferred_.front());
    deferred_.pop_front();
    return t;
  }
  if (!posted_.empty()) {
    Task t = std::move(posted_.front());
    posted_.pop_front();
    return t;
  }
  if (!timers_.empty() && timers_.begin()->first.first <= now) {
    // Extracting the node lets the task be moved out while the id is still readable from the key.
    auto node = timers_.extract(timers_.begin());
    due_by_id_.erase(node.key().second);
    return std::move(node.mapped());
  }
  return std::nullopt;
}

std::optional<TimePoint> TimerQueue::next_due() const {
  std::lock_guard lock(mutex_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

bool TimerQueue::has_ready(TimePoint now) const {
  std::lock_guard lock(mutex_);
  return !deferred_.empty() || !posted_.empty() ||
         (!timers_.empty() && timers_.begin()->first.first <= now);
}

bool TimerQueue::empty() const {
  std::lock_guard lock(mutex_);
  return deferred_.empty() && posted_.empty() && timers_.empty();
}

}  // namespace tq::base

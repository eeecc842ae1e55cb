#include "base/async_mutex.h"

#include <memory>

namespace tq::base {

void AsyncMutex::lock(Executor& executor, std::function<void(Guard)> on_locked) {
  {
    std::lock_guard lock(mutex_);
    if (held_) {
      waiters_.push_back({&executor, std::move(on_locked)});
      return;
    }
    held_ = true;
  }
  on_locked(Guard(this));
}

bool AsyncMutex::locked() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t AsyncMutex::queued() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void AsyncMutex::unlock() {
  Waiter next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The mutex stays held: it passes straight to the waiter. Should the waiter's task be dropped
  // unrun, its guard goes with it and hands the mutex on.
  auto guard = std::make_shared<Guard>(Guard(this));
  next.executor->post(
      [guard, on_locked = std::move(next.on_locked)] { on_locked(std::move(*guard)); });
}

}  // namespace tq::base

#pragma once
// A mutex for tasks on executors: a task that finds it held waits without blocking its thread,
// and gets it, in the order the tasks asked, on the executor it named. The paste holds one from
// its start until the user's pasteboard text is back.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "base/executor.h"

namespace tq::base {

class AsyncMutex {
 public:
  // Holding the mutex; dropping the guard releases it and hands it to the first waiting task.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (mutex_) mutex_->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  // `on_locked` gets the guard at once when the mutex is free; otherwise it runs on `executor`
  // when the mutex is handed over, in the order the tasks asked.
  void lock(Executor& executor, std::function<void(Guard)> on_locked);
  bool locked() const;
  std::size_t queued() const;

 private:
  struct Waiter {
    Executor* executor;
    std::function<void(Guard)> on_locked;
  };
  void unlock();

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace tq::base

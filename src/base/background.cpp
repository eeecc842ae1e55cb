/*
 * Runs tasks on a fixed set of threads that take them, oldest first, from one queue guarded by a
 * mutex.
 */
#include "base/background.h"

#include "base/thread_name.h"

namespace tq::base {

ThreadPoolBackground::ThreadPoolBackground(std::size_t threads, const char* thread_name)
    : thread_name_(thread_name) {
  // A request for 0 threads still starts one, or queued tasks would never run.
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] { worker(); });
  }
}

ThreadPoolBackground::~ThreadPoolBackground() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPoolBackground::run(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPoolBackground::worker() {
  set_thread_name(thread_name_);
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Empty here means stopping; tasks still queued are run before the workers leave and the
      // destructor's joins return.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace tq::base

#pragma once
// Where blocking work runs (HTTP, token refresh, dictionary, blacklist, learning). The program
// uses a thread pool; tests use a queue they complete by hand. Results return with post().

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/executor.h"

namespace tq::base {

class Background {
 public:
  virtual ~Background() = default;
  virtual void run(Task task) = 0;
};

class ThreadPoolBackground final : public Background {
 public:
  explicit ThreadPoolBackground(std::size_t threads, const char* thread_name = "talvo-quorl-bg");
  ~ThreadPoolBackground() override;
  void run(Task task) override;

 private:
  void worker();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  const char* thread_name_;
  std::vector<std::thread> threads_;
};

}  // namespace tq::base

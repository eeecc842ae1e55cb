#pragma once
// The program's main-thread executor: runs tasks and timers on the Qt event loop of the thread
// that created it. Must be created after the Qt application object.

#include <memory>

#include "base/executor.h"

namespace tq::base {

class QtExecutor final : public Executor {
 public:
  QtExecutor();
  ~QtExecutor() override;
  QtExecutor(const QtExecutor&) = delete;
  QtExecutor& operator=(const QtExecutor&) = delete;

  void post(Task task) override;
  TimerId post_after(Duration delay, Task task) override;
  void cancel(TimerId id) override;
  void defer(Task task) override;
  TimePoint now() const override;
  WallTime wall_now() const override;
  bool on_executor_thread() const override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tq::base

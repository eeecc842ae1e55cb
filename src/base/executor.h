#pragma once
// The main-thread executor that every foreground task and timer runs on. The program uses
// QtExecutor; tests use ManualExecutor with virtual time, so no test waits for a real timer.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tq::base {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Task = std::function<void()>;

struct TimerId {
  std::uint64_t value = 0;
  explicit operator bool() const { return value != 0; }
  friend bool operator==(TimerId, TimerId) = default;
};

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs the task on a later turn; safe from any thread.
  virtual void post(Task task) = 0;
  // Runs the task once `delay` has passed; safe from any thread.
  virtual TimerId post_after(Duration delay, Task task) = 0;
  // A cancelled timer never runs; cancelling a finished or unknown timer does nothing.
  virtual void cancel(TimerId id) = 0;
  // Runs the task after the current turn, before anything posted later.
  virtual void defer(Task task) = 0;
  virtual TimePoint now() const = 0;
  virtual WallTime wall_now() const = 0;
  // Whether the calling thread is the one this executor runs tasks on.
  virtual bool on_executor_thread() const = 0;
};

}  // namespace tq::base

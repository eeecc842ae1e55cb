#pragma once
// The coalesced, deferred rebuild of a view: any number of requests in one turn give one rebuild
// on a later turn of the executor, never inside the handler that asked (which may belong to a
// widget the rebuild replaces). Qt-free; kit::View uses it.

#include <functional>
#include <memory>

#include "base/executor.h"

namespace tq::kit {

class Rebuilder {
 public:
  Rebuilder(base::Executor& executor, std::function<void()> rebuild);
  // A rebuild still waiting when the rebuilder goes never runs.
  ~Rebuilder();
  Rebuilder(const Rebuilder&) = delete;
  Rebuilder& operator=(const Rebuilder&) = delete;

  void request();
  // Runs a waiting rebuild now (the posted turn then finds nothing to do).
  void flush();
  bool pending() const;

 private:
  struct State {
    base::Executor* executor = nullptr;
    bool pending = false;
    bool running = false;
    std::function<void()> rebuild;
  };
  static void post(const std::shared_ptr<State>& state);
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace tq::kit

#pragma once
// The simulated desktop's synthetic key events: what the program posted and when, whether each
// reached the frontmost application (whose focused element then acts on it), and scripted
// failures to make an event source or a keyboard event.

#include <functional>
#include <memory>
#include <vector>

#include "base/executor.h"
#include "os/synthetic_events.h"

namespace tq::os::sim {

struct PostedKey {
  KeyEvent event;
  // On the clock set_clock gave; the epoch without one.
  base::TimePoint at;
  bool reached_app = false;
};

class SyntheticEvents {
 public:
  // The creation `skip` + 1 creations from now fails, once.
  void fail_next_source(int skip = 0);
  void fail_next_event(int skip = 0);
  // Stamps each posted event (a test's virtual time).
  void set_clock(std::function<base::TimePoint()> clock);
  std::vector<PostedKey> posted() const;
  void clear_posted();
  SyntheticEvents();
  ~SyntheticEvents();
  SyntheticEvents(const SyntheticEvents&) = delete;
  SyntheticEvents& operator=(const SyntheticEvents&) = delete;

  // What the part holds, defined beside the calls that answer from it.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

SyntheticEvents& synthetic_events();

}  // namespace tq::os::sim

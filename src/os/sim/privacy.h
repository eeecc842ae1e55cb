#pragma once
// The simulated desktop's microphone permission and Input Monitoring prompt. The microphone
// is authorised by default, as on a Mac where the user allowed it; with the status "not
// determined" a request waits until the test (or a person) answers it.

#include <memory>

namespace tq::os::sim {

class Privacy {
 public:
  void set_microphone_status(int status);
  // Requests the program made, and those that showed the system's prompt.
  int microphone_requests() const;
  int microphone_prompts() const;
  // The person answers the prompt that waits: the status becomes 3 or 2 and each waiting
  // completion runs on a thread of its own; returns once they have run. False when no
  // prompt waits.
  bool answer_microphone_prompt(bool grant);

  int listen_event_prompts() const;

  Privacy();
  ~Privacy();
  Privacy(const Privacy&) = delete;
  Privacy& operator=(const Privacy&) = delete;

  // What the part holds, defined beside the calls that answer from it.
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

Privacy& privacy();

}  // namespace tq::os::sim

/*
 * Answers the program's permission questions from the current world's state, which a test changes
 * through Privacy. A microphone request is either settled at once from the status or, while that
 * is 0, parked in a shared list until answer_microphone_prompt empties it. Both paths end in
 * complete_elsewhere, and both release the state's mutex first, so a completion may call back into
 * these functions.
 */
#include "os/sim/privacy.h"

#include <mutex>
#include <thread>
#include <vector>

#include "os/privacy.h"
#include "os/sim/desktop.h"
#include "os/sim/world.h"

namespace tq::os::sim {

struct Privacy::State {
  std::mutex mutex;
  int status = 3;
  int requests = 0;
  int prompts = 0;
  int listen_prompts = 0;
  std::vector<std::function<void(bool)>> waiting;
};

namespace {

using PrivacyState = Privacy::State;

PrivacyState& privacy_state() { return world().privacy().state(); }

// The system calls completions on a thread of its choosing, never the caller's.
void complete_elsewhere(std::vector<std::function<void(bool)>> completions, bool granted) {
  // Each completion gets its own thread, and the joins make the caller wait for all of them, so a
  // completion must not wait for the thread that asked.
  std::vector<std::thread> threads;
  for (auto& c : completions) threads.emplace_back([c = std::move(c), granted] { c(granted); });
  for (auto& t : threads) t.join();
}

}  // namespace

void Privacy::set_microphone_status(int status) {
  PrivacyState& s = privacy_state();
  std::lock_guard lock(s.mutex);
  s.status = status;
}

int Privacy::microphone_requests() const {
  PrivacyState& s = privacy_state();
  std::lock_guard lock(s.mutex);
  return s.requests;
}

int Privacy::microphone_prompts() const {
  PrivacyState& s = privacy_state();
  std::lock_guard lock(s.mutex);
  return s.prompts;
}

bool Privacy::answer_microphone_prompt(bool grant) {
  std::vector<std::function<void(bool)>> waiting;
  {
    PrivacyState& s = privacy_state();
    std::lock_guard lock(s.mutex);
    if (s.waiting.empty()) return false;
    // Taking the whole list under the lock means each completion runs once; a request made after
    // the lock is released sees the new status and does not wait.
    waiting.swap(s.waiting);
    s.status = grant ? 3 : 2;
  }
  complete_elsewhere(std::move(waiting), grant);
  return true;
}

int Privacy::listen_event_prompts() const {
  PrivacyState& s = privacy_state();
  std::lock_guard lock(s.mutex);
  return s.listen_prompts;
}

Privacy::Privacy() : state_(std::make_unique<PrivacyState>()) {}
Privacy::~Privacy() = default;

Privacy& privacy() { return world().privacy(); }

bool accessibility_trusted() { return world().accessibility_trusted(); }

bool accessibility_trusted_with_prompt() {
  // Holds the world's mutex over both the counters and the flag, so one call's counts and its
  // answer agree.
  std::lock_guard lock(world().mutex_);
  ++world().accessibility_prompt_requests_;
  // The system shows its prompt only to a process that is not trusted yet.
  if (!world().accessibility_trusted_) ++world().accessibility_prompts_;
  return world().accessibility_trusted_;
}

bool input_monitoring_granted() { return world().input_monitoring_granted(); }

void request_input_monitoring() {
  // Counts a prompt only while the permission is missing; nothing here grants it.
  if (world().input_monitoring_granted()) return;
  auto& s = privacy_state();
  std::lock_guard lock(s.mutex);
  ++s.listen_prompts;
}

bool applications_readable() { return true; }
bool make_applications_readable() { return true; }

}  // namespace tq::os::sim

namespace tq::os {

AudioAuthorization sim::audio_authorization_status() {
  auto& s = sim::privacy_state();
  std::lock_guard lock(s.mutex);
  // A number the system never answers reads as a refusal.
  return s.status >= 0 && s.status <= 3 ? static_cast<AudioAuthorization>(s.status)
                                        : AudioAuthorization::Denied;
}

void sim::request_audio_access(std::function<void(bool granted)> completion) {
  bool granted = false;
  {
    auto& s = sim::privacy_state();
    std::lock_guard lock(s.mutex);
    ++s.requests;
    if (s.status == 0) {
      // One prompt however many requests wait on it.
      if (s.waiting.empty()) ++s.prompts;
      // Kept without being called: from status 0, three requests in a row give requests 3 and
      // prompts 1.
      s.waiting.push_back(std::move(completion));
      return;
    }
    granted = s.status == 3;
  }
  std::vector<std::function<void(bool)>> one;
  one.push_back(std::move(completion));
  sim::complete_elsewhere(std::move(one), granted);
}

}  // namespace tq::os

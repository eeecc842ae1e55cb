#pragma once
// The simulated desktop: an in-process model of what the macOS interfaces show our code
// (permissions, activation, open-URL events, event-tap ports). The Linux build of src/os answers
// from it; tests script it. One world per process.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/app.h"
#include "os/permissions.h"

namespace tq::os {

class EventTapPort {
 public:
  std::atomic<bool> enabled{true};
  std::atomic<bool> valid{true};
};

}  // namespace tq::os

namespace tq::os::sim {

class World {
 public:
  // Permissions: both granted by default so the program runs on a development machine as on a
  // Mac where the user has granted them; tests revoke what they need revoked.
  void set_accessibility_trusted(bool trusted);
  bool accessibility_trusted() const;
  // Prompts the system showed (only an untrusted process sees one), and calls that asked for
  // one whatever the trust.
  int accessibility_prompts() const;
  int accessibility_prompt_requests() const;
  void set_input_monitoring_granted(bool granted);
  bool input_monitoring_granted() const;

  ActivationPolicy activation_policy() const;
  int activations() const;
  // Between the system's Hide command and the next activation.
  bool hidden() const;

  // What the system does when the user opens talvoquorl:// URLs.
  void deliver_open_urls(std::vector<std::string> urls);

  EventTapPort* new_tap_port();

  // Back to a fresh desktop (tests).
  void reset();

 private:
  friend void tq::os::set_activation_policy(ActivationPolicy);
  friend void tq::os::activate_ignoring_other_apps();
  friend void tq::os::hide_app();
  friend void tq::os::unhide_app();
  friend void tq::os::set_open_urls_handler(OpenUrlsHandler);
  friend bool tq::os::ax_is_process_trusted_with_prompt();

  mutable std::mutex mutex_;
  bool accessibility_trusted_ = true;
  int accessibility_prompts_ = 0;
  int accessibility_prompt_requests_ = 0;
  bool input_monitoring_ = true;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  int activations_ = 0;
  bool hidden_ = false;
  OpenUrlsHandler open_urls_;
  std::deque<std::vector<std::string>> held_urls_;
  std::vector<std::unique_ptr<EventTapPort>> ports_;
};

World& world();

}  // namespace tq::os::sim

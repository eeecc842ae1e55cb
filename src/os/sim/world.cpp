#include "os/sim/world.h"

#include "os/event_tap.h"
#include "os/linux/program_windows.h"

namespace tq::os::sim {

World& world() {
  static World* w = new World();  // never destroyed: other threads may still ask it at exit
  return *w;
}

void World::set_accessibility_trusted(bool trusted) {
  std::lock_guard lock(mutex_);
  accessibility_trusted_ = trusted;
}
bool World::accessibility_trusted() const {
  std::lock_guard lock(mutex_);
  return accessibility_trusted_;
}
int World::accessibility_prompts() const {
  std::lock_guard lock(mutex_);
  return accessibility_prompts_;
}
int World::accessibility_prompt_requests() const {
  std::lock_guard lock(mutex_);
  return accessibility_prompt_requests_;
}
void World::set_input_monitoring_granted(bool granted) {
  std::lock_guard lock(mutex_);
  input_monitoring_ = granted;
}
bool World::input_monitoring_granted() const {
  std::lock_guard lock(mutex_);
  return input_monitoring_;
}
ActivationPolicy World::activation_policy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}
int World::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}
bool World::hidden() const {
  std::lock_guard lock(mutex_);
  return hidden_;
}

void World::deliver_open_urls(std::vector<std::string> urls) {
  OpenUrlsHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!open_urls_) {
      held_urls_.push_back(std::move(urls));
      return;
    }
    handler = open_urls_;
  }
  handler(std::move(urls));
}

EventTapPort* World::new_tap_port() {
  std::lock_guard lock(mutex_);
  ports_.push_back(std::make_unique<EventTapPort>());
  return ports_.back().get();
}

void World::reset() {
  std::lock_guard lock(mutex_);
  accessibility_trusted_ = true;
  accessibility_prompts_ = 0;
  accessibility_prompt_requests_ = 0;
  input_monitoring_ = true;
  policy_ = ActivationPolicy::Regular;
  activations_ = 0;
  hidden_ = false;
  open_urls_ = nullptr;
  held_urls_.clear();
  // Ports stay allocated: a signal handler may still hold one.
}

}  // namespace tq::os::sim

namespace tq::os {

using sim::world;

void set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(world().mutex_);
  world().policy_ = policy;
}

void activate_ignoring_other_apps() {
  {
    std::lock_guard lock(world().mutex_);
    ++world().activations_;
  }
  unhide_app();
}

// The windows themselves are the desktop's, outside the lock: hiding and showing them runs
// their event handlers, which may ask the desktop again.
void hide_app() {
  {
    std::lock_guard lock(world().mutex_);
    world().hidden_ = true;
  }
  linux_desktop::hide_program_windows();
}

void unhide_app() {
  {
    std::lock_guard lock(world().mutex_);
    if (!world().hidden_) return;
    world().hidden_ = false;
  }
  linux_desktop::show_program_windows();
}

bool app_hidden() { return world().hidden(); }

void set_open_urls_handler(OpenUrlsHandler handler) {
  std::deque<std::vector<std::string>> held;
  {
    std::lock_guard lock(world().mutex_);
    world().open_urls_ = handler;
    if (handler) held.swap(world().held_urls_);
  }
  for (auto& batch : held) handler(std::move(batch));
}

bool ax_is_process_trusted() { return world().accessibility_trusted(); }

bool ax_is_process_trusted_with_prompt() {
  std::lock_guard lock(world().mutex_);
  ++world().accessibility_prompt_requests_;
  // The system shows its prompt only to a process that is not trusted yet.
  if (!world().accessibility_trusted_) ++world().accessibility_prompts_;
  return world().accessibility_trusted_;
}

bool preflight_listen_event_access() { return world().input_monitoring_granted(); }

void event_tap_disable(EventTapPort* port) noexcept {
  if (port) port->enabled.store(false);
}

void event_tap_invalidate(EventTapPort* port) noexcept {
  if (port) port->valid.store(false);
}

}  // namespace tq::os

/*
 * Makes key events for the program and follows each posted one through the simulated desktop.
 * Creation can be made to fail by a countdown; posting sends the event through the taps, compares
 * the keyboard's received list before and after, records the outcome, and only then gives the
 * event to the focused element. Settings and record share one mutex, which is free while the taps
 * and the element run.
 */
#include "os/sim/synthetic_events.h"

#include <mutex>
#include <optional>

#include "os/sim/accessibility.h"
#include "os/sim/desktop.h"
#include "os/sim/keyboard.h"
#include "os/sim/world.h"
#include "os/workspace.h"

namespace tq::os::sim {

struct SimEventSource final : EventSourceImpl {};

struct SyntheticEvents::State {
  std::mutex mutex;
  std::optional<int> fail_source;
  std::optional<int> fail_event;
  std::function<base::TimePoint()> clock;
  std::vector<PostedKey> posted;
};

namespace {

using SyntheticEventsState = SyntheticEvents::State;

SyntheticEventsState& synthetic_events_state() { return world().synthetic_events().state(); }

// Uses up the countdown, one step per creation. With 1 set, the first call lowers it to 0 and
// passes, the second clears it and fails, the third passes again.
bool failing(std::optional<int>& countdown) {
  if (!countdown) return false;
  if (*countdown > 0) {
    --*countdown;
    return false;
  }
  countdown.reset();
  return true;
}

// The frontmost application's focused element, when it has one in the Accessibility model.
std::shared_ptr<AxNode> focused_element_in_front() {
  auto front = frontmost_application();
  if (!front) return nullptr;
  auto app = accessibility().find_application(front->pid);
  return app ? app->focused() : nullptr;
}

}  // namespace

void SyntheticEvents::fail_next_source(int skip) {
  std::lock_guard lock(synthetic_events_state().mutex);
  synthetic_events_state().fail_source = skip;
}

void SyntheticEvents::fail_next_event(int skip) {
  std::lock_guard lock(synthetic_events_state().mutex);
  synthetic_events_state().fail_event = skip;
}

void SyntheticEvents::set_clock(std::function<base::TimePoint()> clock) {
  std::lock_guard lock(synthetic_events_state().mutex);
  synthetic_events_state().clock = std::move(clock);
}

std::vector<PostedKey> SyntheticEvents::posted() const {
  std::lock_guard lock(synthetic_events_state().mutex);
  return synthetic_events_state().posted;
}

void SyntheticEvents::clear_posted() {
  std::lock_guard lock(synthetic_events_state().mutex);
  synthetic_events_state().posted.clear();
}

SyntheticEvents::SyntheticEvents() : state_(std::make_unique<SyntheticEventsState>()) {}
SyntheticEvents::~SyntheticEvents() = default;

SyntheticEvents& synthetic_events() { return world().synthetic_events(); }

}  // namespace tq::os::sim

namespace tq::os {

using sim::synthetic_events_state;

std::optional<EventSource> sim::event_source_create_hid_system_state() {
  std::lock_guard lock(synthetic_events_state().mutex);
  if (sim::failing(synthetic_events_state().fail_source)) return std::nullopt;
  return EventSource(std::make_shared<sim::SimEventSource>());
}

std::optional<KeyEvent> sim::keyboard_event_create(const EventSource& source, std::uint16_t keycode,
                                                   bool key_down) {
  // Comes before the countdown, so a call without a source does not use up a step.
  if (!source) return std::nullopt;
  std::lock_guard lock(synthetic_events_state().mutex);
  if (sim::failing(synthetic_events_state().fail_event)) return std::nullopt;
  KeyEvent event;
  event.type = key_down ? kEventKeyDown : kEventKeyUp;
  event.keycode = keycode;
  return event;
}

void sim::event_post_hid(const KeyEvent& event) {
  // The event travels through the taps like a typed key; what none swallows reaches the
  // frontmost application.
  const std::size_t before = sim::keyboard().received().size();
  post_key_event(event);
  const auto received = sim::keyboard().received();
  // A longer list alone could be due to another key, and an equal last entry could be an older
  // one, so both are asked for.
  const bool reached = received.size() > before && received.back() == event;
  sim::PostedKey posted{event, {}, reached};
  {
    std::lock_guard lock(synthetic_events_state().mutex);
    // The clock runs under the mutex, so it must not call back into SyntheticEvents.
    if (synthetic_events_state().clock) posted.at = synthetic_events_state().clock();
    synthetic_events_state().posted.push_back(posted);
  }
  if (!reached) return;
  // With no focused element the key does nothing more, though it was recorded as reached.
  if (auto element = sim::focused_element_in_front()) element->on_key(event);
}

}  // namespace tq::os

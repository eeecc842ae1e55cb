#pragma once
// Synthetic keyboard events as Quartz makes them: an event source in the HID system state, a
// keyboard event made from it, and posting at the HID event tap, from where the event passes the
// taps and reaches the frontmost application as a typed key would. The paste and the
// replacement of the previous insertion press their keys with it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "os/keyboard_events.h"

namespace tq::os {

// What a desktop keeps for one event source, each desktop its own kind.
struct EventSourceImpl {
  virtual ~EventSourceImpl() = default;
};

// A retained CGEventSourceRef.
class EventSource {
 public:
  EventSource() = default;
  explicit EventSource(std::shared_ptr<EventSourceImpl> impl) : impl_(std::move(impl)) {}
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  std::shared_ptr<EventSourceImpl> impl_;
};

struct SyntheticEventsPart {
  // CGEventSourceCreate(kCGEventSourceStateHIDSystemState); none on failure.
  std::optional<EventSource> (*source_create_hid_system_state)();
  // CGEventCreateKeyboardEvent: a key-down or key-up of `keycode` with no flags and no user data;
  // none on failure.
  std::optional<KeyEvent> (*keyboard_event_create)(const EventSource& source, std::uint16_t keycode,
                                                   bool key_down);
  // CGEventPost(kCGHIDEventTap, event).
  void (*post_hid)(const KeyEvent& event);
  // Whether the person holds a modifier key now, under which the program's keys would mean
  // something else (a Ctrl+V typed over a held Alt is another command). Quartz events carry their
  // own flags whatever the person holds, so there the answer is always false.
  bool (*person_modifiers_down)();
  // Why `event`, with its flags, cannot be typed on this desktop now (its keyboard has no key for
  // the key or a modifier of the chord it becomes); none when it can. Quartz types any key code,
  // so there the answer is always none.
  std::optional<std::string> (*cannot_post)(const KeyEvent& event);
};

}  // namespace tq::os

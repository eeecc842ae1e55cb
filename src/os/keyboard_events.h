#pragma once
// The system-wide keyboard event stream as Quartz shows it: event taps that see (and, when
// filtering, may swallow) every key event, the run loops their callbacks run on, and synthetic
// key events posted by the program. The trigger keys and the paste code use it.

#include <cstdint>

#include "os/event_tap.h"

namespace tq::os {

// Event types as the tap callback receives them; any other value is some other kind of event.
using EventType = std::uint32_t;
inline constexpr EventType kEventKeyDown = 10;
inline constexpr EventType kEventKeyUp = 11;
inline constexpr EventType kEventFlagsChanged = 12;
// The system disabled the tap because its callback was too slow.
inline constexpr EventType kEventTapDisabledByTimeout = 0xFFFFFFFE;
// The system disabled the tap while secure input (a password field) is active.
inline constexpr EventType kEventTapDisabledByUserInput = 0xFFFFFFFF;

inline constexpr std::uint64_t event_mask_bit(EventType type) { return std::uint64_t{1} << type; }
inline constexpr std::uint64_t kKeyboardEventMask = event_mask_bit(kEventKeyDown) |
                                                    event_mask_bit(kEventKeyUp) |
                                                    event_mask_bit(kEventFlagsChanged);

// Device-independent modifier flags: the left and right key of a pair share one bit.
inline constexpr std::uint64_t kFlagAlphaShift = 0x10000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagSecondaryFn = 0x800000;

// One keyboard event with the fields the program reads or writes.
struct KeyEvent {
  EventType type = kEventKeyDown;
  std::uint16_t keycode = 0;   // field 9, the virtual key code
  std::uint64_t flags = 0;     // the event flags
  std::int64_t user_data = 0;  // field 42, free for the poster's own use
  bool operator==(const KeyEvent&) const = default;
};

enum class TapLocation { Hid, Session };
// A listen-only tap only observes; a filtering tap may swallow events.
enum class TapOptions { Filtering, ListenOnly };

// Runs on the thread whose run loop holds the tap's source. Returns `event` to let it pass or
// nullptr to swallow it (which only a filtering tap can). For the two "disabled" types the
// event carries nothing but its type.
using TapCallback = const KeyEvent* (*)(EventType type, const KeyEvent& event, void* user_info);

class RunLoop;
class RunLoopSource;

// The desktop's key stream: the taps that see every key event, the run loops their callbacks
// run on, and the keys the program posts into it.
// Where the person makes the bindings that fire the triggers on a desktop whose taps see no keys:
// the compositor's own configuration (sway, Hyprland, river), or KDE Plasma's custom shortcuts,
// which run a command as their key goes down and never as it goes up.
enum class TriggerBindings { CompositorConfiguration, KdeShortcuts };
inline TriggerBindings compositor_configuration() {
  return TriggerBindings::CompositorConfiguration;
}

struct KeyStreamPart {
  // A tap inserted ahead of the existing ones, for the event types in `events_of_interest`.
  // Nullptr when the system refuses it (missing permission or another failure). It starts
  // enabled but delivers nothing until its source runs in a run loop.
  EventTapPort* (*create_tap)(TapLocation location, TapOptions options,
                              std::uint64_t events_of_interest, TapCallback callback,
                              void* user_info);
  void (*enable_tap)(EventTapPort* port, bool enable);
  // Gives the port back; an invalidated, released port never calls its callback again.
  void (*release_tap)(EventTapPort* port);
  // Both are async-signal-safe: a killed process never leaves a tap that swallows keys behind.
  void (*disable_tap)(EventTapPort* port) noexcept;
  void (*invalidate_tap)(EventTapPort* port) noexcept;
  // Nullptr on failure.
  RunLoopSource* (*create_run_loop_source)(EventTapPort* port);
  void (*release_run_loop_source)(RunLoopSource* source);
  // The calling thread's run loop (created on first use; it outlives the thread).
  RunLoop* (*current_run_loop)();
  void (*add_run_loop_source)(RunLoop* loop, RunLoopSource* source);
  // Runs the calling thread's run loop until it is stopped.
  void (*run_run_loop)();
  // From any thread. A stop that comes before the loop runs ends its next run at once.
  void (*stop_run_loop)(RunLoop* loop);
  // Posts a synthetic event at the HID level: it passes through every tap like a real one.
  void (*post_key_event)(const KeyEvent& event);
  // The calling thread asks to be scheduled as user-interactive work.
  void (*set_current_thread_user_interactive)();
  // Whether the taps see the keys the person types. A desktop that keeps them from every program
  // but the one in front answers false: its own key bindings fire the triggers instead, and
  // no tap ever sees Escape, the copy key or the keys the edit tracker counts.
  bool (*reads_person_keys)();
  // Where a desktop that answers false above has the person bind the triggers.
  TriggerBindings (*trigger_bindings)() = &compositor_configuration;
};

namespace common {

// The flag a modifier key holds while it is down (54 to 63 but Caps Lock, which toggles its own);
// 0 for any other key.
std::uint64_t modifier_flag(std::uint16_t code);
// The hot keys' modifiers (os/global_hotkeys.h) of the flags of the modifiers held.
std::uint32_t hot_key_modifiers(std::uint64_t flags);

}  // namespace common

}  // namespace tq::os

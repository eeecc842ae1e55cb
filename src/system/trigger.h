#pragma once
// Trigger matching for the key tap: which keys the user holds, which of the three trigger key
// sets that chord is, and which key events belong to a trigger and are swallowed. A pure state
// machine over plain values; the key tap feeds it every key event and sends what it decides.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/app_command.h"
#include "core/key_set.h"
#include "os/keyboard_events.h"

namespace tq::platform {

// Written into the user-data field of every key event the program posts itself (paste and
// replacement), so the tap lets them through untouched. "TQOWNEVT" in ASCII.
inline constexpr std::int64_t kOwnEventMarker = 0x54514F574E455654;

inline constexpr std::uint16_t kFnKey = 63;

struct TriggerConfig {
  config::KeySet trigger;
  config::KeySet correction_trigger;
  config::KeySet translation_trigger;
  bool hold_to_talk = false;
  bool operator==(const TriggerConfig&) const = default;
};

struct TriggerCandidate {
  const config::KeySet* keys;
  AppCommand command;
};

// Always in this order: dictation, correction, translation; the first match wins.
std::array<TriggerCandidate, 3> trigger_candidates(const TriggerConfig& config);

// The modifier codes (54-56, 58-63; Caps Lock 57 is an ordinary key) and their flag bits.
bool is_modifier_code(std::uint16_t code);
std::uint64_t modifier_flag_mask(std::uint16_t code);

// The first candidate whose key set is non-empty and equal to `keys`.
std::optional<AppCommand> find_trigger_for_set(std::span<const TriggerCandidate> candidates,
                                               const std::set<std::uint16_t>& keys);
// Whether some candidate holds a modifier and `code`, and equals `held`.
bool chord_key_in_trigger(std::span<const TriggerCandidate> candidates, std::uint16_t code,
                          const std::set<std::uint16_t>& held);

// Whether a trigger needs a tap that can swallow keys: one holds Fn, or a modifier together
// with an ordinary key.
bool needs_consuming_tap(const TriggerConfig& config);

struct KeyOutcome {
  bool swallow = false;
  // To send on the command channel, in order.
  std::vector<AppCommand> commands;
  // A finished shortcut recording.
  std::optional<config::KeySet> recorded;
};

class TriggerMatcher {
 public:
  // A key-down, key-up or flags-changed event. `recording`: a shortcut recording owns the
  // event; `watch_typing`: key-downs are reported as typed keys.
  KeyOutcome on_key_event(os::EventType type, std::uint16_t code, std::uint64_t flags,
                          bool recording, bool watch_typing, const TriggerConfig& config);
  // The system disabled the tap: the held keys are forgotten; a held hold-to-talk trigger's
  // command is given back so that its release can be sent.
  std::optional<AppCommand> forget_keys();
  // The tap is installed again: everything is forgotten and nothing is sent.
  void reset();

  const std::set<std::uint16_t>& held() const { return held_; }

 private:
  std::set<std::uint16_t> held_;
  // Every key pressed since held_ was last empty.
  std::set<std::uint16_t> chord_;
  // The hold-to-talk trigger that matches held_ now.
  std::optional<AppCommand> active_;
  // Ordinary keys whose key-down was swallowed, so their key-up is too.
  std::set<std::uint16_t> swallowed_;
};

}  // namespace tq::platform

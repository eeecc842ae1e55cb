/*
 * Turns key events into commands, a recorded shortcut and a verdict on swallowing. An event first
 * updates held_ (keys down now) and chord_ (keys pressed since all were last up), and the later
 * steps of on_key_event read the updated sets. Recording returns before any trigger is matched.
 * Otherwise hold-to-talk compares held_ at every change, while the other mode compares chord_ once
 * the last key is up. Swallowing is decided last, and swallowed_ carries that decision from a
 * key-down to its key-up.
 */
#include "system/trigger.h"

#include <algorithm>

namespace tq::platform {
namespace {

constexpr std::uint16_t kReturn = 36;
constexpr std::uint16_t kKeypadEnter = 76;

// An exact match, not a subset: the equal sizes keep a trigger of {63} from matching held keys
// {49, 63}.
bool equals(const config::KeySet& keys, const std::set<std::uint16_t>& set) {
  const auto& codes = keys.keys();
  return codes.size() == set.size() &&
         std::all_of(codes.begin(), codes.end(), [&](std::uint16_t c) { return set.count(c); });
}

bool holds_modifier(const config::KeySet& keys) {
  return std::any_of(keys.keys().begin(), keys.keys().end(), is_modifier_code);
}

bool holds_modifier(const std::set<std::uint16_t>& keys) {
  return std::any_of(keys.begin(), keys.end(), is_modifier_code);
}

// {55, 49} needs consuming, since 49 would otherwise reach the application as a shortcut; {61}
// alone or {49} alone does not.
bool set_needs_consuming(const config::KeySet& keys) {
  if (keys.contains_fn()) return true;
  const auto& codes = keys.keys();
  return holds_modifier(keys) && std::any_of(codes.begin(), codes.end(),
                                             [](std::uint16_t c) { return !is_modifier_code(c); });
}

}  // namespace

// The candidates point into `config`, so it must outlive them.
std::array<TriggerCandidate, 3> trigger_candidates(const TriggerConfig& config) {
  return {TriggerCandidate{&config.trigger, AppCommand::ToggleDictation},
          TriggerCandidate{&config.correction_trigger, AppCommand::Correct},
          TriggerCandidate{&config.translation_trigger, AppCommand::Translate}};
}

bool is_modifier_code(std::uint16_t code) { return modifier_flag_mask(code) != 0; }

std::uint64_t modifier_flag_mask(std::uint16_t code) {
  switch (code) {
    case 54:
    case 55:
      return os::kFlagCommand;
    case 56:
    case 60:
      return os::kFlagShift;
    case 58:
    case 61:
      return os::kFlagOption;
    case 59:
    case 62:
      return os::kFlagControl;
    case kFnKey:
      return os::kFlagSecondaryFn;
    default:
      return 0;
  }
}

std::optional<AppCommand> find_trigger_for_set(std::span<const TriggerCandidate> candidates,
                                               const std::set<std::uint16_t>& keys) {
  for (const auto& c : candidates) {
    // An unset trigger has no keys and would equal the empty held set that hold-to-talk passes in
    // when nothing is down.
    if (!c.keys->keys().empty() && equals(*c.keys, keys)) return c.command;
  }
  return std::nullopt;
}

bool chord_key_in_trigger(std::span<const TriggerCandidate> candidates, std::uint16_t code,
                          const std::set<std::uint16_t>& held) {
  return std::any_of(candidates.begin(), candidates.end(), [&](const TriggerCandidate& c) {
    const auto& codes = c.keys->keys();
    return holds_modifier(*c.keys) && std::find(codes.begin(), codes.end(), code) != codes.end() &&
           equals(*c.keys, held);
  });
}

bool needs_consuming_tap(const TriggerConfig& config) {
  return set_needs_consuming(config.trigger) || set_needs_consuming(config.correction_trigger) ||
         set_needs_consuming(config.translation_trigger);
}

KeyOutcome TriggerMatcher::on_key_event(os::EventType type, std::uint16_t code, std::uint64_t flags,
                                        bool recording, bool watch_typing,
                                        const TriggerConfig& config) {
  KeyOutcome out;
  const bool modifier_code = is_modifier_code(code);
  const bool modifier_event = type == os::kEventFlagsChanged || modifier_code;

  // Comes before the recording branch, so typed keys are reported during a recording too. Return
  // and keypad Enter report false.
  if (type == os::kEventKeyDown && watch_typing) {
    out.commands.push_back(AppCommand::key_typed(code != kReturn && code != kKeypadEnter));
  }

  bool press;
  if (type == os::kEventFlagsChanged) {
    // Caps Lock and any other code without a flag of its own pass untouched.
    if (!modifier_code) return out;
    // A flags-changed event has no up or down of its own; the key's flag bit tells which it was.
    press = (flags & modifier_flag_mask(code)) != 0;
  } else {
    press = type == os::kEventKeyDown;
  }
  if (press) {
    held_.insert(code);
    chord_.insert(code);
  } else {
    held_.erase(code);
  }
  // A flags-changed event tells which modifiers are down: a release that was missed (the tap
  // was off, or the event went elsewhere) ends here.
  if (type == os::kEventFlagsChanged) {
    // Left and right keys share a bit, so 54 and 55 both leave once the Command bit is clear.
    std::erase_if(held_, [&](std::uint16_t held) {
      return is_modifier_code(held) && (flags & modifier_flag_mask(held)) == 0;
    });
  }
  const std::set<std::uint16_t>& snapshot = held_;

  if (recording) {
    if (snapshot.empty()) {
      std::set<std::uint16_t> chord;
      // Taking the chord empties chord_, so the next recording starts afresh. Pressing 55, then
      // 49, and releasing both records {49, 55}.
      chord.swap(chord_);
      if (!chord.empty()) {
        out.recorded =
            config::KeySet::from_codes(std::vector<std::uint16_t>(chord.begin(), chord.end()));
      }
    }
    // While recording, nothing but ordinary modifier changes reaches the frontmost application.
    out.swallow = !(type == os::kEventFlagsChanged && code != kFnKey);
    return out;
  }

  const auto candidates = trigger_candidates(config);
  if (config.hold_to_talk) {
    std::optional<AppCommand> now = find_trigger_for_set(candidates, snapshot);
    // The command goes out once on press and again on release. With trigger {61}, also pressing 49
    // ends the match and sends the release; key repeats change nothing.
    if (now != active_) {
      if (active_) out.commands.push_back(*active_);
      active_ = now;
      if (now) out.commands.push_back(*now);
    }
    if (snapshot.empty()) chord_.clear();
  } else if (snapshot.empty()) {
    // Matching waits for the last release, so 61 used together with 49 gives {49, 61} and does not
    // fire a trigger of {61}.
    std::set<std::uint16_t> chord;
    chord.swap(chord_);
    if (!chord.empty()) {
      if (auto command = find_trigger_for_set(candidates, chord)) out.commands.push_back(*command);
    }
  }

  if (code == kFnKey && (config.trigger.contains_fn() || config.correction_trigger.contains_fn() ||
                         config.translation_trigger.contains_fn())) {
    out.swallow = true;
    return out;
  }
  if (!modifier_event && type == os::kEventKeyDown) {
    if (holds_modifier(snapshot) && chord_key_in_trigger(candidates, code, snapshot)) {
      swallowed_.insert(code);
      out.swallow = true;
    } else {
      // A key-down that passes drops an older mark, so its key-up passes as well.
      swallowed_.erase(code);
    }
    return out;
  }
  if (!modifier_event && type == os::kEventKeyUp) {
    // Goes by the mark and not by held_, because the modifier may have been released first.
    out.swallow = swallowed_.erase(code) > 0;
    return out;
  }
  return out;
}

std::optional<AppCommand> TriggerMatcher::forget_keys() {
  std::optional<AppCommand> released;
  // The swap leaves active_ empty, so a second call gives nothing back.
  released.swap(active_);
  held_.clear();
  chord_.clear();
  swallowed_.clear();
  return released;
}

void TriggerMatcher::reset() {
  held_.clear();
  chord_.clear();
  active_.reset();
  swallowed_.clear();
}

}  // namespace tq::platform

#pragma once
// Trigger key sets: the keys that, held together, start a dictation, a correction or a
// translation, as macOS virtual key codes in one canonical order; their labels, their JSON form
// in the settings file, and the older stored trigger forms that are still read.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "base/strict_json.h"

namespace tq::config {

class KeySet {
 public:
  // The empty set, which no held keys ever match.
  KeySet() = default;
  // The codes sorted ascending with repeats removed (a recorded chord comes in any order).
  static KeySet from_codes(std::vector<std::uint16_t> codes);

  const std::vector<std::uint16_t>& keys() const { return keys_; }
  bool contains_fn() const;
  // One label per key: the modifiers first, then the other keys, each group by code.
  std::vector<std::string> labels() const;
  // The labels joined with what the desktop puts between a chord's keys (nothing on a Mac).
  std::string label() const;

  bool operator==(const KeySet&) const = default;

 private:
  std::vector<std::uint16_t> keys_;
};

// The label of one key in the current interface language, by the desktop's name for it where
// it names the key otherwise than a Mac.
std::string keycode_label(std::uint16_t code);

// How a trigger was stored before key sets: read, never written.
struct LegacyTrigger {
  struct Combo {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;
    std::string code;  // the name of one ordinary key, e.g. "KeyK"
  };
  struct Modifier {
    std::uint16_t keycode = 0;
  };
  struct Chord {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;
    bool function = false;
  };

  std::variant<Combo, Modifier, Chord> value;

  // The flags stand for the left-hand keys; a key name that is not recognised adds nothing.
  KeySet into_key_set() const;
};

// The current form {"keys": [...]} or any older form; anything else fails with "data did not
// match any variant of untagged enum Repr".
base::Result<KeySet, base::strict_json::Error> read_key_set(const base::strict_json::Node& value);

// {"keys": [...]}, the only form ever written.
nlohmann::ordered_json to_json(const KeySet& keys);

}  // namespace tq::config

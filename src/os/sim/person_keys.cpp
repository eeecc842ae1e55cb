/*
 * Tries the hot keys before the keyboard, for presses and releases alike; a release is matched on
 * the modifiers down then, not at the press.
 */
#include "os/sim/person_keys.h"

#include "os/global_hotkeys.h"
#include "os/keyboard_events.h"
#include "os/sim/hotkeys.h"
#include "os/sim/keyboard.h"

namespace tq::os::sim {

PersonKey person_key(std::uint16_t mac_code, bool down) {
  const HotKey hot_key{common::hot_key_modifiers(keyboard().modifier_flags()), mac_code};
  if (down ? hotkeys().press(hot_key) : hotkeys().release(hot_key)) return {true, true};
  return {down ? keyboard().press(mac_code) : keyboard().release(mac_code), false};
}

}  // namespace tq::os::sim

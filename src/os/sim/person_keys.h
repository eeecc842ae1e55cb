#pragma once
// A key the person presses or releases on the simulated desktop goes where it would go on a Mac:
// a key the program holds as a system-wide hot key (with the modifiers now down) goes to the
// hot-key stream and no further; any other key to the keyboard, where the event tap sees it.

#include <cstdint>

namespace tq::os::sim {

struct PersonKey {
  // Someone received the key: the hot-key stream, or the keyboard.
  bool reached = false;
  bool hot_key = false;
};

// Any thread.
PersonKey person_key(std::uint16_t mac_code, bool down);

}  // namespace tq::os::sim

#pragma once
// The keys of a development run with a display: every key press and release of the X display,
// system-wide, from XInput2 raw events (as the event tap sees keys on a Mac, whichever window
// has the focus), mapped by physical key to Mac key codes and pressed on the simulated keyboard.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace tq::os::linux_desktop {

// The Mac key code of the physical key with X key code `x_keycode` (the evdev numbering, key
// number + 8): right Super 54, left Super 55, Shift 56/60, Alt 58/61, Ctrl 59/62, Menu 63 (Fn),
// Escape 53, Return 36, the letters, the digits and the punctuation at their ANSI places, and
// the keys an edit uses: space 49, BackSpace 51, Delete 117, keypad Enter 76, the arrows 123 to
// 126. None for other keys (Tab, Caps Lock, the function keys).
std::optional<std::uint16_t> mac_key_code(unsigned x_keycode);

using KeyDelivery = std::function<void(std::uint16_t mac_code, bool down)>;

class RawKeyListener {
 public:
  // Stops listening and closes its display connection.
  virtual ~RawKeyListener() = default;
};

// Listens on `display_name` (none: $DISPLAY) and calls `deliver` on the listener's own thread
// for each press and release of a mapped key; a press of a key already down (auto-repeat) is
// not delivered again. An error when the display cannot be opened or lacks XInput 2.
// Keys typed by another client through XTest arrive like a keyboard's, key by key as the server
// saw them: `xdotool key Super_R` holds left Super around right Super (the first key of the
// symbol's modifier), which is both Commands, no trigger; `xdotool key 134` is right Super
// alone.
base::Result<std::unique_ptr<RawKeyListener>, std::string> listen_raw_keys(
    KeyDelivery deliver, std::optional<std::string> display_name = std::nullopt);

// The program notes each key it is about to type through XTest (its paste and replacement
// keys), since the display's key events cannot carry its marker: a key event from an XTest
// device that matches the oldest noted key, noted not long before, is the program's own and
// reaches no listener; every other event, also one typed through XTest by another client (a
// remote desktop, a test), is the person's. Any thread.
void note_own_key(unsigned x_keycode, bool down);
// Whether the event is the program's own, consuming its note: for the listener, and for tests.
bool take_own_key(unsigned x_keycode, bool down);

// The same, delivering each key as the person's (a key the program holds as a hot key to the
// hot keys, any other to the simulated keyboard), so the trigger tap sees the person's keys.
// A key the program holds as a hot key is grabbed for as long as it holds it, so it reaches no
// other application (Escape during a take, the copy key while the copied card shows): from the
// moment its registration returns to the moment its removal does. One such listener at a time.
base::Result<std::unique_ptr<RawKeyListener>, std::string> feed_simulated_keyboard(
    std::optional<std::string> display_name = std::nullopt);

}  // namespace tq::os::linux_desktop

#pragma once
// The keys of a run with a display: every key press and release of the X display, system-wide,
// from XInput2 raw events (as the event tap sees keys on a Mac, whichever window has the focus),
// mapped by physical key to Mac key codes. The real desktop's key stream and the development
// desktop's simulated keyboard are both fed from here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/global_hotkeys.h"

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

// A listener that also takes the keys the program holds as hot keys from the other applications.
class HotKeyGrabbingListener : public RawKeyListener {
 public:
  // Grabs the hot keys held now, and lets go of the ones no longer held, before it returns (or
  // a short bound passes, when the listener is held up in a delivery): a key registered for a
  // card is the program's before the card shows, and one let go reaches the applications again
  // as soon as it is.
  virtual void take_held_keys_now() = 0;
};

// The keys the program holds as hot keys now; the listener asks on its own thread.
using HeldHotKeys = std::function<std::vector<HotKey>()>;

// The same, and each key `held` names is grabbed with exactly its modifiers (whatever Caps Lock
// and Num Lock are) from the next take_held_keys_now() on, so it reaches no other application.
// A grab another client holds already is left out: the key then still reaches the applications.
// One such listener at a time.
base::Result<std::unique_ptr<HotKeyGrabbingListener>, std::string> listen_keys_grabbing(
    KeyDelivery deliver, HeldHotKeys held, std::optional<std::string> display_name = std::nullopt);

}  // namespace tq::os::linux_desktop

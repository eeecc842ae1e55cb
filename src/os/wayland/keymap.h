#pragma once
// The paste chord and the correction's keys as a keymap types them, for both ways the Wayland
// desktop types: a virtual keyboard of the program's own, and KWin's fake input, which takes the
// seat's key codes. No Wayland header comes with this one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/keyboard_events.h"
#include "os/synthetic_events.h"

struct xkb_context;
struct xkb_keymap;

namespace tq::os::wayland {

// One key of a chord, by its XKB key code (the kernel's plus 8); 0 when the keymap has none.
struct ChordKey {
  std::uint32_t code;
  const char* name;
};

// The key that gives `sym` in the first group without a modifier; 0 when none does.
std::uint32_t code_of(xkb_keymap* keymap, std::uint32_t sym);

// The keymap the program types with: the person's (the seat's XKB text) where its first group
// types a Latin "v", else a US one (`us_keymap` says which). Nullptr when none compiles.
xkb_keymap* typing_keymap(xkb_context* context, const std::optional<std::string>& person,
                          bool* us_keymap);

// The keys a Mac key-down stands for: Command-V as the paste chord the application `front`
// expects, Shift-Left and Delete for the correction; none for any other key.
std::vector<ChordKey> chord_for(xkb_keymap* keymap, const KeyEvent& event,
                                const std::optional<std::string>& front);
// Why the keymap cannot type `chord`; none when it can.
std::optional<std::string> missing_key(const std::vector<ChordKey>& chord);
// The key event of a source the desktop made; none without a source.
std::optional<KeyEvent> key_event(const EventSource& source, std::uint16_t keycode, bool key_down);
// Whether `event` is the paste's key-down.
bool is_paste_key(const KeyEvent& event);

// Under the session's lock: the person's keymap as the seat last gave it; none before it did.
std::optional<std::string> person_keymap_locked();

}  // namespace tq::os::wayland

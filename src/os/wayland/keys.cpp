// Synthetic keys of a Wayland desktop, typed through one virtual keyboard the program makes for
// the whole run: a keyboard made for each use loses its first key, and one whose last key was
// a shortcut left it without effect. Its first key is a harmless Shift, so that what is lost is
// not the chord's. The Mac's Command-V becomes the paste chord the activated toplevel expects
// (the same terminal table as X11's, by app_id), the replacement's Shift-Left and Delete become
// Shift+Left and BackSpace.
//
// The keyboard carries the person's keymap, as the seat last gave it, so the target reads the
// keys as the person's own. A keymap whose first group has no Latin "v" (Russian alone) would
// give the target Ctrl plus a Cyrillic letter, which no toolkit takes for the paste: the virtual
// keyboard then types with a US keymap. The compositor sends the target the modifiers this
// keyboard states, never the person's held ones, so there is no wait for the person to let go:
// what the person holds does not travel with these keys.

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "os/wayland/keymap.h"
#include "os/wayland/parts.h"
#include "os/wayland/session.h"
#include "os/x11/terminals.h"
#include "virtual-keyboard-unstable-v1-client.h"

namespace tq::os::wayland {
namespace {

constexpr std::string_view kKeysLog = "talvo_quorl_client::wayland";

constexpr std::uint16_t kMacV = 9;
constexpr std::uint16_t kMacLeft = 123;
constexpr std::uint16_t kMacDelete = 51;

// XKB key codes are the kernel's plus 8.
constexpr std::uint32_t kXkbOffset = 8;

struct WaylandSource final : EventSourceImpl {};

struct Keyboard {
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  bool us_keymap = false;
  // The keys the last key-down pressed, released in reverse by its key-up.
  std::vector<xkb_keycode_t> held;
  bool offered = true;
  // The person's keymap as the seat gave it; the one this keyboard uploaded, as XKB writes it.
  std::optional<std::string> person;
  std::string uploaded;
};

Keyboard& keys() {
  static Keyboard* k = new Keyboard();
  return *k;
}

std::uint32_t now_ms() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

void release_keymap_locked(Keyboard& k) {
  if (k.state) xkb_state_unref(k.state);
  if (k.keymap) xkb_keymap_unref(k.keymap);
  k.state = nullptr;
  k.keymap = nullptr;
}

// The person's keymap where its first group types a Latin "v", else a US one.
bool choose_keymap_locked(Keyboard& k) {
  if (!k.context) k.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!k.context) return false;
  release_keymap_locked(k);
  k.keymap = typing_keymap(k.context, k.person, &k.us_keymap);
  if (!k.keymap) return false;
  k.state = xkb_state_new(k.keymap);
  return k.state != nullptr;
}

bool upload_keymap_locked(Keyboard& k) {
  char* text = xkb_keymap_get_as_string(k.keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return false;
  const std::size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("talvo-quorl-keymap", MFD_CLOEXEC);
  bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (ok) {
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ok = map != MAP_FAILED;
    if (ok) {
      std::memcpy(map, text, size);
      munmap(map, size);
      zwp_virtual_keyboard_v1_keymap(k.keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                     static_cast<std::uint32_t>(size));
      k.uploaded = std::string(text, size - 1);
    }
  }
  if (fd >= 0) close(fd);
  std::free(text);
  return ok;
}

void send_key_locked(Keyboard& k, xkb_keycode_t code, bool down) {
  zwp_virtual_keyboard_v1_key(
      k.keyboard, now_ms(), code - kXkbOffset,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // The compositor takes the modifiers this keyboard states, not what its keys would make.
  xkb_state_update_key(k.state, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  zwp_virtual_keyboard_v1_modifiers(
      k.keyboard, xkb_state_serialize_mods(k.state, XKB_STATE_MODS_DEPRESSED),
      xkb_state_serialize_mods(k.state, XKB_STATE_MODS_LATCHED),
      xkb_state_serialize_mods(k.state, XKB_STATE_MODS_LOCKED),
      xkb_state_serialize_layout(k.state, XKB_STATE_LAYOUT_EFFECTIVE));
}

std::optional<std::string> front_app_id() {
  auto front = activated_toplevel();
  if (!front) return std::nullopt;
  return front->app_id;
}

std::optional<std::string> unavailable_locked() {
  if (!globals_locked()) return "no connection to the Wayland compositor";
  if (!keys().offered) return "the Wayland compositor offers no zwp_virtual_keyboard_v1";
  if (!keys().keyboard || !keys().state) return "no virtual keyboard";
  return std::nullopt;
}

std::optional<EventSource> create_source() {
  auto lock = lock_session();
  if (unavailable_locked()) return std::nullopt;
  return EventSource(std::make_shared<WaylandSource>());
}

std::optional<std::string> cannot_post(const KeyEvent& event) {
  const auto front = front_app_id();
  auto lock = lock_session();
  if (auto why = unavailable_locked()) return why;
  if (event.type != kEventKeyDown) return std::nullopt;
  return missing_key(chord_for(keys().keymap, event, front));
}

bool person_modifiers_down() { return false; }

void post(const KeyEvent& event) {
  const auto front = front_app_id();
  auto lock = lock_session();
  Keyboard& k = keys();
  if (unavailable_locked()) return;
  if (event.type == kEventKeyDown) {
    for (auto code : k.held) send_key_locked(k, code, false);
    k.held.clear();
    const std::vector<ChordKey> chord = chord_for(k.keymap, event, front);
    if (missing_key(chord)) return;
    if (event.keycode == kMacV) note_chord_posted();
    for (const ChordKey& key : chord) {
      k.held.push_back(key.code);
      send_key_locked(k, key.code, true);
    }
  } else if (event.type == kEventKeyUp) {
    for (auto code = k.held.rbegin(); code != k.held.rend(); ++code)
      send_key_locked(k, *code, false);
    k.held.clear();
  }
  flush_locked();
}

// The text as XKB itself writes it, so that the seat's copy of this keyboard's own keymap is
// known for what it is; none when it is no keymap.
std::optional<std::string> normalized(Keyboard& k, const std::string& text) {
  if (!k.context) k.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!k.context) return std::nullopt;
  xkb_keymap* keymap = xkb_keymap_new_from_string(
      k.context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return std::nullopt;
  char* written = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  xkb_keymap_unref(keymap);
  if (!written) return std::nullopt;
  std::string out(written);
  std::free(written);
  return out;
}

}  // namespace

// The key that gives `sym` in the first group without a modifier; 0 when none does.
std::uint32_t code_of(xkb_keymap* keymap, std::uint32_t sym) {
  const xkb_keycode_t min = xkb_keymap_min_keycode(keymap), max = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t code = min; code <= max; ++code) {
    const xkb_keysym_t* syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < n; ++i) {
      if (syms[i] == sym) return code;
    }
  }
  return 0;
}

xkb_keymap* typing_keymap(xkb_context* context, const std::optional<std::string>& person,
                          bool* us_keymap) {
  xkb_keymap* keymap = nullptr;
  if (person) {
    keymap = xkb_keymap_new_from_string(context, person->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  if (!keymap) {
    // No keyboard on the seat yet: the session's default keymap (XKB_DEFAULT_LAYOUT, ...).
    keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  *us_keymap = false;
  if (keymap && !code_of(keymap, XKB_KEY_v)) {
    xkb_keymap_unref(keymap);
    const xkb_rule_names us{nullptr, nullptr, "us", nullptr, nullptr};
    keymap = xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS);
    *us_keymap = true;
  }
  return keymap;
}

std::vector<ChordKey> chord_for(xkb_keymap* keymap, const KeyEvent& event,
                                const std::optional<std::string>& front) {
  const ChordKey control{code_of(keymap, XKB_KEY_Control_L), "Control"};
  const ChordKey shift{code_of(keymap, XKB_KEY_Shift_L), "Shift"};
  switch (event.keycode) {
    case kMacV: {
      const ChordKey v{code_of(keymap, XKB_KEY_v), "V"};
      switch (x11::paste_chord_for(front)) {
        case x11::PasteChord::Control:
          return {control, v};
        case x11::PasteChord::ControlShift:
          return {control, shift, v};
        case x11::PasteChord::ShiftInsert:
          return {shift, {code_of(keymap, XKB_KEY_Insert), "Insert"}};
      }
      return {};
    }
    case kMacLeft:
      if (event.flags & kFlagShift) return {shift, {code_of(keymap, XKB_KEY_Left), "Left"}};
      return {{code_of(keymap, XKB_KEY_Left), "Left"}};
    case kMacDelete:
      return {{code_of(keymap, XKB_KEY_BackSpace), "BackSpace"}};
    default:
      return {};
  }
}

std::optional<std::string> missing_key(const std::vector<ChordKey>& chord) {
  for (const ChordKey& key : chord) {
    if (!key.code) return "the keyboard map has no key for " + std::string(key.name);
  }
  return std::nullopt;
}

std::optional<KeyEvent> key_event(const EventSource& source, std::uint16_t keycode, bool key_down) {
  if (!source) return std::nullopt;
  KeyEvent event;
  event.type = key_down ? kEventKeyDown : kEventKeyUp;
  event.keycode = keycode;
  return event;
}

bool is_paste_key(const KeyEvent& event) {
  return event.type == kEventKeyDown && event.keycode == kMacV;
}

std::optional<std::string> person_keymap_locked() { return keys().person; }

void keys_connected_locked(const Globals& globals) {
  Keyboard& k = keys();
  k.offered = globals.keyboards != nullptr;
  if (!globals.keyboards || !globals.seat) return;
  if (!choose_keymap_locked(k)) {
    TQ_WARN(kKeysLog, "no keymap for the virtual keyboard: no keys can be typed");
    return;
  }
  k.keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.keyboards, globals.seat);
  if (!upload_keymap_locked(k)) {
    TQ_WARN(kKeysLog,
            "the virtual keyboard's keymap could not be handed over: no keys can be typed");
    zwp_virtual_keyboard_v1_destroy(k.keyboard);
    k.keyboard = nullptr;
    return;
  }
  if (k.us_keymap) {
    TQ_INFO(kKeysLog,
            "the keyboard layout's first group has no Latin V: the virtual keyboard types with a "
            "US keymap");
  }
  // The keyboard's first key may be lost: a harmless one goes first.
  if (const xkb_keycode_t shift = code_of(k.keymap, XKB_KEY_Shift_L)) {
    send_key_locked(k, shift, true);
    send_key_locked(k, shift, false);
  }
}

void keys_seat_keymap_locked(std::string keymap) {
  Keyboard& k = keys();
  auto text = normalized(k, keymap);
  if (!text || *text == k.uploaded || text == k.person) return;
  k.person = std::move(*text);
  // The person's layout changed (or is known for the first time) while the keyboard exists: it
  // types in the new one from now on.
  if (k.keyboard && choose_keymap_locked(k) && upload_keymap_locked(k)) {
    TQ_INFO(kKeysLog, k.us_keymap ? "the keyboard layout changed; its first group has no Latin V: "
                                    "the virtual keyboard types with a US keymap"
                                  : "the keyboard layout changed: the virtual keyboard follows it");
  }
}

void keys_lost_locked() {
  Keyboard& k = keys();
  // The connection's objects went with it.
  k.keyboard = nullptr;
  k.held.clear();
  release_keymap_locked(k);
}

SyntheticEventsPart synthetic_events_part() {
  SyntheticEventsPart part;
  part.source_create_hid_system_state = create_source;
  part.keyboard_event_create = key_event;
  part.post_hid = post;
  part.person_modifiers_down = person_modifiers_down;
  part.cannot_post = cannot_post;
  return part;
}

}  // namespace tq::os::wayland

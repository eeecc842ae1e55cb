// Synthetic keys of an X11 desktop, typed through XTest as the person's keyboard would: the
// Mac's Command-V becomes the paste chord of the window it goes to (os/x11/terminals.h), the
// Shift-Left and Delete of the replacement become Shift+Left and BackSpace. Each key is noted
// before it goes out, so the display-wide key listener knows it for the program's own. The
// person's held modifiers would travel with these keys (a Ctrl+V over a held Alt, a Shift+Left
// over a held Ctrl, is another command), so the paste and the replacement ask whether any is
// down and wait for them to be up.
//
// No input source is switched around the paste here: the keys go out by key code, and the V
// is the key that gives a Latin "v" in the active layout group (Dvorak's is elsewhere), else
// the physical V key, which the toolkits read as Ctrl+V whatever the group (Russian, say). A
// chord the keyboard map has no key for is refused before it goes out, with the key it lacks.

#include <mutex>
#include <string>
#include <vector>

#include "os/linux/xinput_keys.h"
#include "os/x11/parts.h"
#include "os/x11/terminals.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tq::os::x11 {
namespace {

constexpr std::uint16_t kMacV = 9;
constexpr std::uint16_t kMacLeft = 123;
constexpr std::uint16_t kMacDelete = 51;

struct XTestSource final : EventSourceImpl {};

struct Connection {
  std::mutex mutex;
  Display* display = nullptr;
  bool tried = false;
  bool xtest = false;
  // The keys the last key-down pressed, released in reverse by its key-up.
  std::vector<KeyCode> held;
};

Connection& connection() {
  static Connection c;
  return c;
}

Display* display_locked() {
  auto& c = connection();
  if (!c.tried) {
    c.tried = true;
    c.display = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    c.xtest = c.display && XTestQueryExtension(c.display, &event, &error, &major, &minor);
  }
  return c.xtest ? c.display : nullptr;
}

KeyCode code_of(Display* d, KeySym sym) { return XKeysymToKeycode(d, sym); }

// The key code that types a Latin "v" in the active group, else the one in the V's place; 0
// when the keyboard map has neither.
KeyCode v_key(Display* d) {
  XkbStateRec state{};
  const int group = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  for (int code = min; code <= max; ++code) {
    if (XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), group, 0) == XK_v) {
      return static_cast<KeyCode>(code);
    }
  }
  // The evdev key code of the key in the V's place, where the map gives it any symbol.
  constexpr KeyCode kPhysicalV = 55;
  if (kPhysicalV < min || kPhysicalV > max) return 0;
  for (int g = 0; g < XkbNumKbdGroups; ++g) {
    if (XkbKeycodeToKeysym(d, kPhysicalV, g, 0) != NoSymbol) return kPhysicalV;
  }
  return 0;
}

// The person's, since the program holds none of its own between its keystrokes.
bool modifier_down_locked(Display* d) {
  static const KeySym kModifiers[] = {XK_Control_L, XK_Control_R, XK_Shift_L,         XK_Shift_R,
                                      XK_Alt_L,     XK_Alt_R,     XK_Super_L,         XK_Super_R,
                                      XK_Meta_L,    XK_Meta_R,    XK_ISO_Level3_Shift};
  char keys[32] = {};
  XQueryKeymap(d, keys);
  for (KeySym sym : kModifiers) {
    const KeyCode code = code_of(d, sym);
    if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
  }
  return false;
}

std::optional<EventSource> create_source() {
  auto& c = connection();
  std::lock_guard lock(c.mutex);
  if (!display_locked()) return std::nullopt;
  return EventSource(std::make_shared<XTestSource>());
}

std::optional<KeyEvent> create_event(const EventSource& source, std::uint16_t keycode,
                                     bool key_down) {
  if (!source) return std::nullopt;
  auto& c = connection();
  std::lock_guard lock(c.mutex);
  if (!display_locked()) return std::nullopt;
  KeyEvent event;
  event.type = key_down ? kEventKeyDown : kEventKeyUp;
  event.keycode = keycode;
  return event;
}

struct Key {
  KeyCode code;
  // As the person knows the key, for the reason a chord cannot be typed.
  const char* name;
};

// The X keys one Mac key with its flags stands for, modifiers first; a key the keyboard map
// does not have is there with code 0.
std::vector<Key> chord_for(Display* d, const KeyEvent& event) {
  const Key control{code_of(d, XK_Control_L), "Control"};
  const Key shift{code_of(d, XK_Shift_L), "Shift"};
  switch (event.keycode) {
    case kMacV: {
      auto front = active_window();
      switch (paste_chord_for(front ? front->window_class : std::nullopt)) {
        case PasteChord::Control:
          return {control, {v_key(d), "V"}};
        case PasteChord::ControlShift:
          return {control, shift, {v_key(d), "V"}};
        case PasteChord::ShiftInsert:
          return {shift, {code_of(d, XK_Insert), "Insert"}};
      }
      return {};
    }
    case kMacLeft:
      if (event.flags & kFlagShift) return {shift, {code_of(d, XK_Left), "Left"}};
      return {{code_of(d, XK_Left), "Left"}};
    case kMacDelete:
      return {{code_of(d, XK_BackSpace), "BackSpace"}};
    default:
      return {};
  }
}

// Why `chord` cannot be typed; none when it can.
std::optional<std::string> missing_key(const std::vector<Key>& chord) {
  for (const Key& k : chord) {
    if (!k.code) return "the keyboard map has no key for " + std::string(k.name);
  }
  return std::nullopt;
}

std::vector<KeyCode> keys_for(Display* d, const KeyEvent& event) {
  const std::vector<Key> chord = chord_for(d, event);
  if (missing_key(chord)) return {};
  std::vector<KeyCode> keys;
  for (const Key& k : chord) keys.push_back(k.code);
  return keys;
}

std::optional<std::string> cannot_post(const KeyEvent& event) {
  auto& c = connection();
  std::lock_guard lock(c.mutex);
  Display* d = display_locked();
  if (!d) return "no XTest on the display";
  if (event.type != kEventKeyDown) return std::nullopt;
  return missing_key(chord_for(d, event));
}

void type(Display* d, KeyCode code, bool down) {
  linux_desktop::note_own_key(code, down);
  XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
}

bool person_modifiers_down() {
  auto& c = connection();
  std::lock_guard lock(c.mutex);
  Display* d = display_locked();
  return d && modifier_down_locked(d);
}

void post(const KeyEvent& event) {
  auto& c = connection();
  std::lock_guard lock(c.mutex);
  Display* d = display_locked();
  if (!d) return;
  if (event.type == kEventKeyDown) {
    // A chord's keys go down together and up in reverse with the key-up that follows.
    for (KeyCode k : c.held) type(d, k, false);
    c.held = keys_for(d, event);
    for (KeyCode k : c.held) type(d, k, true);
  } else if (event.type == kEventKeyUp) {
    for (auto k = c.held.rbegin(); k != c.held.rend(); ++k) type(d, *k, false);
    c.held.clear();
  }
  XSync(d, False);
}

}  // namespace

SyntheticEventsPart synthetic_events_part() {
  SyntheticEventsPart part;
  part.source_create_hid_system_state = create_source;
  part.keyboard_event_create = create_event;
  part.post_hid = post;
  part.person_modifiers_down = person_modifiers_down;
  part.cannot_post = cannot_post;
  return part;
}

}  // namespace tq::os::x11

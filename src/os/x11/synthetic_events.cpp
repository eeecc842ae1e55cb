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
// the physical V key, which the toolkits read as Ctrl+V whatever the group (Russian, say).

#include <mutex>
#include <vector>

#include "os/linux/xinput_keys.h"
#include "os/sim/desktop.h"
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

// The key code that types a Latin "v" in the active group, else the one in the V's place.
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
  // The evdev key code of the key in the V's place.
  constexpr KeyCode kPhysicalV = 55;
  return kPhysicalV;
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

// The X keys one Mac key with its flags stands for, modifiers first.
std::vector<KeyCode> keys_for(Display* d, const KeyEvent& event) {
  std::vector<KeyCode> keys;
  switch (event.keycode) {
    case kMacV: {
      auto front = active_window();
      switch (paste_chord_for(front ? front->window_class : std::nullopt)) {
        case PasteChord::Control:
          keys = {code_of(d, XK_Control_L), v_key(d)};
          break;
        case PasteChord::ControlShift:
          keys = {code_of(d, XK_Control_L), code_of(d, XK_Shift_L), v_key(d)};
          break;
        case PasteChord::ShiftInsert:
          keys = {code_of(d, XK_Shift_L), code_of(d, XK_Insert)};
          break;
      }
      break;
    }
    case kMacLeft:
      if (event.flags & kFlagShift) keys.push_back(code_of(d, XK_Shift_L));
      keys.push_back(code_of(d, XK_Left));
      break;
    case kMacDelete:
      keys = {code_of(d, XK_BackSpace)};
      break;
    default:
      break;
  }
  for (KeyCode k : keys) {
    if (!k) return {};
  }
  return keys;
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
  return part;
}

}  // namespace tq::os::x11

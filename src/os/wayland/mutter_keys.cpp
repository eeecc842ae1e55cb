// Synthetic keys on GNOME through mutter's remote-desktop session, by evdev key code: mutter
// types a key code in the person's own layout, where a keysym missing from that layout would be
// dropped. The Mac's Command-V becomes the paste chord the window in front expects (the terminal
// table, by the application's identifier), the replacement's Shift-Left and Delete become
// Shift+Left and BackSpace. mutter gives the target the modifiers of the session's own keyboard,
// never the person's held ones, so there is no wait for the person to let go.

#include <cstdint>
#include <mutex>
#include <vector>

#include "os/wayland/mutter_session.h"
#include "os/wayland/parts.h"
#include "os/x11/terminals.h"

namespace tq::os::wayland::mutter {
namespace {

constexpr std::uint16_t kMacV = 9;
constexpr std::uint16_t kMacLeft = 123;
constexpr std::uint16_t kMacDelete = 51;

// The kernel's key codes (linux/input-event-codes.h).
constexpr std::uint32_t kLeftCtrl = 29;
constexpr std::uint32_t kLeftShift = 42;
constexpr std::uint32_t kV = 47;
constexpr std::uint32_t kInsert = 110;
constexpr std::uint32_t kLeft = 105;
constexpr std::uint32_t kBackSpace = 14;

struct MutterSource final : EventSourceImpl {};

struct Held {
  std::mutex mutex;
  // The keys the last key-down pressed, released in reverse by its key-up.
  std::vector<std::uint32_t> codes;
};

Held& held() {
  static Held* h = new Held();
  return *h;
}

std::optional<std::string> front_identifier() {
  auto front = workspace_part().frontmost_application();
  if (!front || !front->bundle_identifier) return std::nullopt;
  return front->bundle_identifier;
}

std::vector<std::uint32_t> chord_for(const KeyEvent& event) {
  switch (event.keycode) {
    case kMacV:
      switch (x11::paste_chord_for(front_identifier())) {
        case x11::PasteChord::Control:
          return {kLeftCtrl, kV};
        case x11::PasteChord::ControlShift:
          return {kLeftCtrl, kLeftShift, kV};
        case x11::PasteChord::ShiftInsert:
          return {kLeftShift, kInsert};
      }
      return {};
    case kMacLeft:
      if (event.flags & kFlagShift) return {kLeftShift, kLeft};
      return {kLeft};
    case kMacDelete:
      return {kBackSpace};
    default:
      return {};
  }
}

std::optional<EventSource> create_source() {
  if (unavailable()) return std::nullopt;
  return EventSource(std::make_shared<MutterSource>());
}

std::optional<std::string> cannot_post(const KeyEvent&) { return unavailable(); }

void post(const KeyEvent& event) {
  auto& h = held();
  std::lock_guard lock(h.mutex);
  if (event.type == kEventKeyDown) {
    for (auto code : h.codes) send_keycode(code, false);
    h.codes.clear();
    if (event.keycode == kMacV) session_chord_posted();
    for (auto code : chord_for(event)) {
      h.codes.push_back(code);
      send_keycode(code, true);
    }
  } else if (event.type == kEventKeyUp) {
    for (auto code = h.codes.rbegin(); code != h.codes.rend(); ++code) send_keycode(*code, false);
    h.codes.clear();
  }
}

}  // namespace

SyntheticEventsPart synthetic_events_part() {
  // An event is made as for the virtual keyboard, and neither sees what the person holds.
  SyntheticEventsPart part = wayland::synthetic_events_part();
  part.source_create_hid_system_state = create_source;
  part.post_hid = post;
  part.cannot_post = cannot_post;
  return part;
}

}  // namespace tq::os::wayland::mutter

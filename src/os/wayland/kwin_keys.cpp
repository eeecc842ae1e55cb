// Synthetic keys on KWin, through its fake input: KWin offers no program a virtual keyboard of
// its own, but a client its desktop entry trusts may type as the seat's keyboard. The keys go by
// the seat's key codes and KWin reads them with the person's layout, so the paste chord is found
// in the person's keymap; a layout whose first group has no Latin "v" (Russian alone) gets the
// key codes of a US one, which toolkits that match shortcuts across groups take for Ctrl+V.
//
// The keys have a connection of their own: each chord waits for KWin to have taken everything
// sent before it (its fake device appears once it read the request that made it), and such a wait
// on the session's connection would race its events' thread. This one has no thread: its few
// events (the registry's) are read during those waits. The person's held Ctrl or Alt stays held
// in KWin's keyboard and joins the chord: nothing on this side can see or lift it.

#include <poll.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "fake-input-client.h"
#include "os/wayland/keymap.h"
#include "os/wayland/kwin.h"
#include "os/wayland/parts.h"
#include "os/wayland/session.h"

namespace tq::os::wayland {
// A namespace of its own: the names repeat keys.cpp's, beside which it is compiled.
namespace fake_keys {
namespace {

constexpr std::string_view kKwinKeysLog = "talvo_quorl_client::wayland";
constexpr const char* kFakeInput = "org_kde_kwin_fake_input";
// keyboard_key came with version 4.
constexpr std::uint32_t kFakeInputKeysVersion = 4;
constexpr std::uint32_t kXkbCodeOffset = 8;
// KWin answers a round trip in a few milliseconds; one that takes this long will not come.
constexpr auto kSettleLimit = std::chrono::seconds(2);

struct KwinSource final : EventSourceImpl {};

struct FakeKeys {
  std::mutex mutex;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  org_kde_kwin_fake_input* input = nullptr;
  std::uint32_t version = 0;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  std::optional<std::string> keymap_of;
  bool us_keymap = false;
  // The evdev codes the last key-down pressed, released in reverse by its key-up.
  std::vector<std::uint32_t> held;
  bool warned_old = false;
};

FakeKeys& fake() {
  static FakeKeys* f = new FakeKeys();
  return *f;
}

void fake_global(void*, wl_registry* registry, std::uint32_t name, const char* interface,
                 std::uint32_t version) {
  auto& f = fake();
  if (std::string_view(interface) != kFakeInput || f.input) return;
  f.version = std::min<std::uint32_t>(version, kFakeInputKeysVersion);
  f.input = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, f.version));
}
void fake_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kFakeRegistryListener = {
    .global = fake_global,
    .global_remove = fake_global_remove,
};

void settled(void* data, wl_callback* callback, std::uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}
const wl_callback_listener kSettledListener = {.done = settled};

// Sends what is queued and waits, a bounded time, until KWin answered a round trip after it;
// false when it did not or the connection failed.
bool settle(wl_display* display) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  wl_callback_add_listener(callback, &kSettledListener, &done);
  const auto deadline = std::chrono::steady_clock::now() + kSettleLimit;
  const int fd = wl_display_get_fd(display);
  while (!done) {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
    }
    if (done) {
      wl_display_cancel_read(display);
      break;
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      wl_display_cancel_read(display);
      // The callback stays KWin's to answer; its answer finds no listener once destroyed.
      wl_callback_destroy(callback);
      return false;
    }
    if (wl_display_read_events(display) < 0) return false;
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  return true;
}

void disconnect_locked(FakeKeys& f) {
  if (f.input) org_kde_kwin_fake_input_destroy(f.input);
  if (f.registry) wl_registry_destroy(f.registry);
  if (f.display) wl_display_disconnect(f.display);
  f.display = nullptr;
  f.registry = nullptr;
  f.input = nullptr;
  f.version = 0;
  f.held.clear();
}

// The connection and its fake device, made once and again after a loss; why there are none.
std::optional<std::string> connect_locked(FakeKeys& f) {
  if (f.display && wl_display_get_error(f.display) != 0) disconnect_locked(f);
  if (f.input && f.version >= kFakeInputKeysVersion) return std::nullopt;
  if (!f.display) {
    f.display = wl_display_connect(nullptr);
    if (!f.display) return "no connection to KWin";
    f.registry = wl_display_get_registry(f.display);
    wl_registry_add_listener(f.registry, &kFakeRegistryListener, nullptr);
    if (!settle(f.display)) {
      disconnect_locked(f);
      return "KWin did not answer";
    }
  }
  if (!f.input) {
    disconnect_locked(f);
    return "KWin does not offer this program org_kde_kwin_fake_input";
  }
  if (f.version < kFakeInputKeysVersion) {
    if (!f.warned_old) {
      f.warned_old = true;
      TQ_WARN(kKwinKeysLog,
              "KWin's org_kde_kwin_fake_input is older than version 4 and types "
              "no keys");
    }
    return "KWin's org_kde_kwin_fake_input types no keys (version " + std::to_string(f.version) +
           ")";
  }
  org_kde_kwin_fake_input_authenticate(f.input, "Talvo Quorl",
                                       "types the paste shortcut of the dictated text");
  // The device takes keys once KWin has read the requests that made it; the first key then is
  // a harmless Shift, as with any new keyboard.
  constexpr std::uint32_t kLeftShift = 42;
  org_kde_kwin_fake_input_keyboard_key(f.input, kLeftShift, WL_KEYBOARD_KEY_STATE_PRESSED);
  org_kde_kwin_fake_input_keyboard_key(f.input, kLeftShift, WL_KEYBOARD_KEY_STATE_RELEASED);
  if (!settle(f.display)) {
    disconnect_locked(f);
    return "KWin did not answer";
  }
  return std::nullopt;
}

// The keymap the chord is looked up in, compiled again only when the person's changed.
xkb_keymap* keymap_locked(FakeKeys& f, const std::optional<std::string>& person) {
  if (f.keymap && f.keymap_of == person) return f.keymap;
  if (!f.context) f.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!f.context) return nullptr;
  if (f.keymap) xkb_keymap_unref(f.keymap);
  f.keymap = typing_keymap(f.context, person, &f.us_keymap);
  f.keymap_of = person;
  if (f.keymap && f.us_keymap) {
    TQ_INFO(kKwinKeysLog,
            "the keyboard layout's first group has no Latin V: the paste chord is "
            "typed by the keys of a US layout");
  }
  return f.keymap;
}

struct Looked {
  std::optional<std::string> front;
  std::optional<std::string> person;
};

// What the session knows: the application in front and the person's keymap.
Looked look() {
  Looked looked;
  if (auto front = activated_toplevel()) looked.front = front->app_id;
  auto lock = lock_session();
  looked.person = person_keymap_locked();
  return looked;
}

void send(FakeKeys& f, std::uint32_t xkb_code, bool down) {
  org_kde_kwin_fake_input_keyboard_key(
      f.input, xkb_code - kXkbCodeOffset,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

std::optional<EventSource> create_source() {
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  if (connect_locked(f)) return std::nullopt;
  return EventSource(std::make_shared<KwinSource>());
}

std::optional<std::string> cannot_post(const KeyEvent& event) {
  const Looked looked = look();
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  if (auto why = connect_locked(f)) return why;
  if (event.type != kEventKeyDown) return std::nullopt;
  xkb_keymap* keymap = keymap_locked(f, looked.person);
  if (!keymap) return "no keymap to find the keys in";
  return missing_key(chord_for(keymap, event, looked.front));
}

void post(const KeyEvent& event) {
  const Looked looked = look();
  auto& f = fake();
  std::lock_guard lock(f.mutex);
  if (connect_locked(f)) return;
  if (event.type == kEventKeyDown) {
    for (auto code : f.held) send(f, code, false);
    f.held.clear();
    xkb_keymap* keymap = keymap_locked(f, looked.person);
    if (!keymap) return;
    const std::vector<ChordKey> chord = chord_for(keymap, event, looked.front);
    if (chord.empty() || missing_key(chord)) return;
    // KWin has taken every earlier key before the chord's first goes.
    if (!settle(f.display)) {
      TQ_WARN(kKwinKeysLog, "KWin did not answer before the keys; they were not typed");
      disconnect_locked(f);
      return;
    }
    if (is_paste_key(event)) {
      auto session_lock = lock_session();
      note_chord_posted();
    }
    for (const ChordKey& key : chord) {
      f.held.push_back(key.code);
      send(f, key.code, true);
    }
  } else if (event.type == kEventKeyUp) {
    for (auto code = f.held.rbegin(); code != f.held.rend(); ++code) send(f, *code, false);
    f.held.clear();
  }
  if (wl_display_flush(f.display) < 0 && errno != EAGAIN) disconnect_locked(f);
}

bool person_modifiers_down() { return false; }

}  // namespace
}  // namespace fake_keys

SyntheticEventsPart kwin_synthetic_events_part() {
  SyntheticEventsPart part;
  part.source_create_hid_system_state = fake_keys::create_source;
  part.keyboard_event_create = key_event;
  part.post_hid = fake_keys::post;
  part.person_modifiers_down = fake_keys::person_modifiers_down;
  part.cannot_post = fake_keys::cannot_post;
  return part;
}

}  // namespace tq::os::wayland

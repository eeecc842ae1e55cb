/*
 * Keeps one connection to the compositor in a process-wide Session behind a mutex. open_session
 * makes the connection and starts a detached thread, where run_events has serve poll and dispatch
 * until the connection fails, then drops everything and connects anew. The session's listener
 * callbacks run inside a roundtrip or dispatch whose caller already holds the mutex, so they
 * change the state without locking and must not call anything that locks it. The registry's
 * callback binds the globals, and these bring the seat, keymap and toplevel events. note_protocols
 * and compositor_live use brief connections of their own, apart from the session's.
 */
#include "os/wayland/session.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "base/log.h"
#include "ext-data-control-v1-client.h"
#include "os/wayland/kwin.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace tq::os::wayland {
namespace {

constexpr std::string_view kSessionLog = "talvo_quorl_client::wayland";

// These are matched for equality with the interface names the registry announces, and are also the
// names listed in found and missing.
constexpr const char* kVirtualKeyboard = "zwp_virtual_keyboard_manager_v1";
constexpr const char* kDataControl = "zwlr_data_control_manager_v1";
constexpr const char* kExtDataControl = "ext_data_control_manager_v1";
constexpr const char* kToplevels = "zwlr_foreign_toplevel_manager_v1";

// What a toplevel's events said, and what its last "done" made of them.
struct ToplevelState {
  // Gathers title, app_id and window number between "done" events. Readers use only shown and
  // activated, so they never meet a half-told change.
  Toplevel pending;
  bool pending_activated = false;
  Toplevel shown;
  bool activated = false;
};

struct Session {
  std::mutex mutex;
  // Set at the first attempt to open, whether or not it succeeds.
  bool opened = false;
  Globals globals;
  bool connected = false;
  wl_registry* registry = nullptr;
  wl_keyboard* keyboard = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevel_manager = nullptr;
  // Keyed by the protocol handle; an entry lives from the manager's announcement until the
  // toplevel's closed event or the loss of the connection.
  std::map<zwlr_foreign_toplevel_handle_v1*, ToplevelState> toplevels;
  std::vector<std::string> found;
  std::vector<std::string> missing;
  // True until found and missing are filled, by note_protocols or by the first connection,
  // whichever comes first. Later connections leave both lists as they are.
  bool first_found = true;
  bool kwin = false;
};

// Allocated once and never freed, so the detached events' thread can still use the mutex while the
// process's static objects are being destroyed.
Session& session() {
  static Session* s = new Session();
  return *s;
}

// ---- the toplevels -------------------------------------------------------------------------

void toplevel_title(void*, zwlr_foreign_toplevel_handle_v1* h, const char* title) {
  session().toplevels[h].pending.title = title ? title : "";
}
void toplevel_app_id(void*, zwlr_foreign_toplevel_handle_v1* h, const char* app_id) {
  session().toplevels[h].pending.app_id = app_id ? app_id : "";
}
void toplevel_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
// Each state event carries the full list, so a list without the activated state means the window
// lost it. The array's size is in bytes: 12 bytes are three states.
void toplevel_state(void*, zwlr_foreign_toplevel_handle_v1* h, wl_array* states) {
  bool activated = false;
  const auto* begin = static_cast<const std::uint32_t*>(states->data);
  const auto* end = begin + states->size / sizeof(std::uint32_t);
  for (const auto* s = begin; s != end; ++s) {
    if (*s == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
  }
  session().toplevels[h].pending_activated = activated;
}
void toplevel_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
// pending is copied, not emptied: when only the title changes before the next "done", the app_id
// and window number told earlier still stand.
void toplevel_done(void*, zwlr_foreign_toplevel_handle_v1* h) {
  auto& t = session().toplevels[h];
  t.shown = t.pending;
  t.activated = t.pending_activated;
}
void toplevel_closed(void*, zwlr_foreign_toplevel_handle_v1* h) {
  session().toplevels.erase(h);
  zwlr_foreign_toplevel_handle_v1_destroy(h);
}

const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
    .title = toplevel_title,
    .app_id = toplevel_app_id,
    .output_enter = toplevel_output,
    .output_leave = toplevel_output,
    .state = toplevel_state,
    .done = toplevel_done,
    .closed = toplevel_closed,
    .parent = toplevel_parent,
};

void manager_toplevel(void*, zwlr_foreign_toplevel_manager_v1*,
                      zwlr_foreign_toplevel_handle_v1* h) {
  session().toplevels[h] = {};
  // The number goes into pending and reaches shown with the first "done". Until then activated is
  // false, so activated_toplevel passes the entry over.
  session().toplevels[h].pending.window = next_window_number_locked();
  zwlr_foreign_toplevel_handle_v1_add_listener(h, &kToplevelListener, nullptr);
}
void manager_finished(void*, zwlr_foreign_toplevel_manager_v1* m) {
  if (session().toplevel_manager == m) session().toplevel_manager = nullptr;
  zwlr_foreign_toplevel_manager_v1_destroy(m);
}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {
    .toplevel = manager_toplevel,
    .finished = manager_finished,
};

// ---- the seat's keyboard: only its keymap ---------------------------------------------------

void keyboard_keymap(void*, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                     std::uint32_t size) {
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    // A failed mapping leaves the keymap already known in place, since nothing is handed on.
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      // The text ends with its NUL within `size`.
      std::string text(static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size));
      munmap(map, size);
      keys_seat_keymap_locked(std::move(text));
    }
  }
  // The event hands over the descriptor, so it is closed on every path, also for another format,
  // an empty keymap or a failed mapping.
  close(fd);
}
void keyboard_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void keyboard_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void keyboard_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
}
void keyboard_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, std::uint32_t) {}
void keyboard_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboardListener = {
    .keymap = keyboard_keymap,
    .enter = keyboard_enter,
    .leave = keyboard_leave,
    .key = keyboard_key,
    .modifiers = keyboard_modifiers,
    .repeat_info = keyboard_repeat,
};

// The event comes again whenever the seat's devices change. Only a difference from what is held
// acts, so a repeated capability does not make a second keyboard.
void seat_capabilities(void*, wl_seat* seat, std::uint32_t caps) {
  auto& s = session();
  const bool has = caps & WL_SEAT_CAPABILITY_KEYBOARD;
  if (has && !s.keyboard) {
    s.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(s.keyboard, &kKeyboardListener, nullptr);
  } else if (!has && s.keyboard) {
    wl_keyboard_destroy(s.keyboard);
    s.keyboard = nullptr;
  }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {
    .capabilities = seat_capabilities,
    .name = seat_name,
};

// ---- the registry ---------------------------------------------------------------------------

void registry_global(void*, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
  auto& s = session();
  const std::string_view i = interface;
  // KWin's part sees each global first; one it takes is not looked at further here.
  if (kwin_global_locked(registry, name, i, version)) return;
  if (i == wl_seat_interface.name && !s.globals.seat) {
    // Only the first seat is bound. Asking for more than the announced version is a protocol
    // error, hence the minimum: a seat announced at 9 is bound at 5, one at 3 stays at 3.
    s.globals.seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 5)));
    wl_seat_add_listener(s.globals.seat, &kSeatListener, nullptr);
  } else if (i == kVirtualKeyboard && !s.globals.keyboards) {
    s.globals.keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (i == kDataControl && !s.globals.data_control) {
    s.globals.data_control_version = std::min<std::uint32_t>(version, 2);
    s.globals.data_control = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_data_control_manager_v1_interface, s.globals.data_control_version));
  } else if (i == kExtDataControl && !s.globals.data_control_ext) {
    // Preferred: the zwlr one, announced first, goes.
    if (s.globals.data_control) zwlr_data_control_manager_v1_destroy(s.globals.data_control);
    // The cast changes only the C++ type; the object keeps the ext interface it was bound with. As
    // data_control is now set, a zwlr manager announced later is passed over.
    s.globals.data_control = reinterpret_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &ext_data_control_manager_v1_interface, 1));
    // Its version 1 has the primary selection, as the zwlr one's version 2.
    s.globals.data_control_version = 2;
    s.globals.data_control_ext = true;
  } else if (i == kToplevels && !s.toplevel_manager) {
    s.toplevel_manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                         std::min<std::uint32_t>(version, 3)));
    // Added before the next dispatch, so that the toplevels announced in answer to the bind find
    // their handler.
    zwlr_foreign_toplevel_manager_v1_add_listener(s.toplevel_manager, &kManagerListener, nullptr);
    s.globals.toplevels = true;
  }
}
void registry_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {
    .global = registry_global,
    .global_remove = registry_remove,
};

// Everything of a connection gone; the parts' objects with it.
void drop_locked() {
  // The parts are told before the disconnect, while their objects' display still exists, and only
  // if they had been told of the connection. A failure during connect_locked's roundtrips comes
  // before that. KWin's part is told regardless, since it may have taken globals by then.
  auto& s = session();
  if (s.connected) {
    keys_lost_locked();
    clipboard_lost_locked();
  }
  kwin_lost_locked();
  s.connected = false;
  s.toplevels.clear();
  s.keyboard = nullptr;
  s.toplevel_manager = nullptr;
  s.registry = nullptr;
  if (s.globals.display) wl_display_disconnect(s.globals.display);
  // Also makes display null. What was learned for the run (found, missing, kwin, opened) is kept.
  s.globals = {};
}

// A new connection with its globals bound, the seat's keymap read and the parts' objects made;
// false when no compositor accepts one.
bool connect_locked() {
  auto& s = session();
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return false;
  // Stored before the roundtrips, because drop_locked disconnects the display it finds here when
  // one of them fails.
  s.globals.display = display;
  s.registry = wl_display_get_registry(display);
  wl_registry_add_listener(s.registry, &kRegistryListener, nullptr);
  // The globals, then the seat's capabilities and its keyboard's keymap, then the toplevels.
  for (int i = 0; i < 3; ++i) {
    // A request made in a callback is answered only by a later roundtrip: the first brings the
    // globals and binds the seat, the second its capabilities and asks for the keyboard, the third
    // brings the keymap.
    if (wl_display_roundtrip(display) < 0) {
      drop_locked();
      return false;
    }
  }
  // KWin types through its fake input: a virtual keyboard there would hand the seat its keymap.
  if (kwin_seen_locked() && s.globals.keyboards) {
    zwp_virtual_keyboard_manager_v1_destroy(s.globals.keyboards);
    s.globals.keyboards = nullptr;
  }
  // Skipped when note_protocols has already filled the lists, which would otherwise hold each name
  // twice.
  if (s.first_found) {
    s.first_found = false;
    auto note = [&](bool has, const char* name) { (has ? s.found : s.missing).push_back(name); };
    if (kwin_seen_locked()) {
      note(s.globals.data_control != nullptr,
           s.globals.data_control_ext ? kExtDataControl : kDataControl);
      note(kwin_offers_locked(kKwinFakeInput), kKwinFakeInput);
      note(kwin_offers_locked(kKwinWindowManagement), kKwinWindowManagement);
    } else {
      note(s.globals.keyboards != nullptr, kVirtualKeyboard);
      note(s.globals.data_control != nullptr,
           s.globals.data_control_ext ? kExtDataControl : kDataControl);
      note(s.globals.toplevels, kToplevels);
    }
  }
  s.kwin = kwin_seen_locked();
  // Set before the parts are told, so that globals_locked and flush_locked already work within
  // their calls.
  s.connected = true;
  keys_connected_locked(s.globals);
  clipboard_connected_locked(s.globals);
  // Sends what the parts have just asked for without waiting for the events' thread, which at the
  // first connection has not started.
  wl_display_flush(display);
  return true;
}

// Reads and dispatches until the connection fails; false then.
bool serve(wl_display* display) {
  auto& s = session();
  const int fd = wl_display_get_fd(display);
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      // Preparing to read succeeds only with an empty event queue, so waiting events are
      // dispatched first. From here until the read or cancel below, another thread must not read
      // or roundtrip on this display under the lock: it would wait for this thread, which waits
      // for the lock.
      while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return false;
      }
      wl_display_flush(display);
    }
    pollfd p{fd, POLLIN, 0};
    // Bounded, so that a request another thread queued but could not flush (a full socket)
    // goes out soon.
    const int ready = poll(&p, 1, 200);
    std::lock_guard lock(s.mutex);
    // A hang-up with data still to read goes on to the read, so the compositor's last events are
    // not lost.
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLIN)) {
      wl_display_cancel_read(display);
      return false;
    }
    if (ready > 0) {
      // Reading ends the prepared read even when it fails, so no cancel follows.
      if (wl_display_read_events(display) < 0) return false;
    } else {
      // A timeout, or a poll broken off by a signal, must give up the prepared read before the
      // next round prepares another.
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
}

void run_events() {
  auto& s = session();
  for (;;) {
    wl_display* display = nullptr;
    {
      std::lock_guard lock(s.mutex);
      // The pointer stays valid outside the lock: once this thread runs, it alone drops or
      // replaces the connection.
      display = s.globals.display;
    }
    if (display && serve(display)) continue;
    {
      std::lock_guard lock(s.mutex);
      drop_locked();
      TQ_WARN(kSessionLog, "the connection to the Wayland compositor was lost; connecting again");
      if (connect_locked()) {
        TQ_INFO(kSessionLog, "connected to the Wayland compositor again");
        continue;
      }
      TQ_WARN(kSessionLog,
              "no connection to the Wayland compositor: each take's text is shown on the copied "
              "card until it is back");
    }
    for (;;) {
      // Slept without the lock, so the parts can go on meanwhile and find globals_locked null.
      // Failed attempts here are not logged.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      std::lock_guard lock(s.mutex);
      if (connect_locked()) {
        TQ_INFO(kSessionLog, "connected to the Wayland compositor again");
        break;
      }
    }
  }
}

}  // namespace

bool compositor_live() {
  // Only the socket's acceptance is tested: no roundtrip is made, so a compositor that accepts but
  // does not answer counts as live.
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return false;
  wl_display_disconnect(display);
  return true;
}

namespace {

void global_named(void* names, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  // Writes to note_protocols' local list during its roundtrip, so it needs no lock.
  static_cast<std::vector<std::string>*>(names)->emplace_back(interface);
}
void global_gone(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kNamesListener = {
    .global = global_named,
    .global_remove = global_gone,
};

}  // namespace

bool note_protocols() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return false;
  std::vector<std::string> offered;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kNamesListener, &offered);
  // One roundtrip is enough: the compositor announces its globals before it answers the sync that
  // follows the registry request.
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered) return false;
  auto& s = session();
  std::lock_guard lock(s.mutex);
  if (!s.first_found) return true;
  s.first_found = false;
  auto has = [&](const char* name) {
    return std::find(offered.begin(), offered.end(), name) != offered.end();
  };
  // With neither manager offered, the zwlr name is the one reported missing.
  const char* data_control = has(kExtDataControl) ? kExtDataControl : kDataControl;
  // KWin offers an ordinary client neither the virtual keyboard nor the toplevels; its own
  // protocols stand for them there.
  s.kwin = std::any_of(offered.begin(), offered.end(),
                       [](const std::string& name) { return kwin_only_global(name); });
  const std::vector<const char*> needed =
      s.kwin ? std::vector<const char*>{data_control, kKwinFakeInput, kKwinWindowManagement}
             : std::vector<const char*>{kVirtualKeyboard, data_control, kToplevels};
  // Without KWin, a compositor offering the virtual keyboard and the zwlr data control but no
  // toplevel manager gives two names found and kToplevels missing.
  for (const char* name : needed) (has(name) ? s.found : s.missing).push_back(name);
  return true;
}

bool open_session() {
  auto& s = session();
  {
    std::lock_guard lock(s.mutex);
    if (s.opened) return s.connected;
    s.opened = true;
    // After a failed first attempt no thread is started, so nothing tries again, and later calls
    // return false at once.
    if (!connect_locked()) return false;
  }
  std::thread(run_events).detach();
  return true;
}

// The lock is returned even when no connection could be made, so callers check globals_locked for
// null. Calling this with the lock already held would deadlock, as the mutex is not recursive.
std::unique_lock<std::mutex> lock_session() {
  // The first use opens the session where the run did not open it yet.
  open_session();
  return std::unique_lock(session().mutex);
}

const Globals* globals_locked() {
  auto& s = session();
  // To be used only while the lock is held: a loss empties the struct behind the pointer.
  return s.connected ? &s.globals : nullptr;
}

void flush_locked() {
  if (const Globals* g = globals_locked()) wl_display_flush(g->display);
}

std::vector<std::string> protocols_found() {
  std::lock_guard lock(session().mutex);
  return session().found;
}

std::vector<std::string> protocols_missing() {
  std::lock_guard lock(session().mutex);
  return session().missing;
}

std::uint64_t next_window_number_locked() {
  // Guarded by the session's lock. The first number is 1, so a Toplevel's default 0 belongs to no
  // window.
  static std::uint64_t last = 0;
  return ++last;
}

std::optional<Toplevel> activated_toplevel() {
  auto lock = lock_session();
  for (const auto& [handle, state] : session().toplevels) {
    // A copy, so the caller can keep it after the lock is released. Should several be activated,
    // the first in the map's order is taken.
    if (state.activated) return state.shown;
  }
  return kwin_active_window_locked();
}

bool compositor_is_kwin() {
  // Known from the protocols noted at the desktop's choice: asking opens no session.
  std::lock_guard lock(session().mutex);
  // False until note_protocols or a connection has looked; a lost connection does not reset it.
  return session().kwin;
}

}  // namespace tq::os::wayland

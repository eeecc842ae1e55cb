#pragma once
// The program's own connection to the Wayland compositor, for the parts that need the
// compositor's protocols: one connection for the run, its events read on a thread of its own.
// Every request and every look at what the events told goes under the session's lock. The
// connection lost is made again once at once, then every few seconds, quietly, until it is back;
// the parts are told each time, so they make their objects again. No Wayland header comes with
// this one.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct wl_display;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_data_control_manager_v1;

namespace tq::os::wayland {

// What the compositor offers this connection, the protocols the desktop uses.
struct Globals {
  wl_display* display = nullptr;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
  // The data-control manager: zwlr_data_control_v1's, or ext_data_control_v1's where the compositor
  // offers that (preferred). The two are one protocol under two names, the ext one as the zwlr
  // one's version 2, so one code drives both through the zwlr names.
  zwlr_data_control_manager_v1* data_control = nullptr;
  std::uint32_t data_control_version = 0;
  bool data_control_ext = false;
  bool toplevels = false;
};

// Whether $WAYLAND_DISPLAY names a compositor that accepts a connection now.
bool compositor_live();

// The protocols the compositor offers, noted for protocols_found() by a connection of a moment
// that makes no object (no keyboard, no key typed); false when no compositor answers.
bool note_protocols();

// Connects for the run and starts the events' thread; false when no compositor answers. Once.
bool open_session();

// The session's lock, which every part's request and state go under; the session is opened at
// the first.
std::unique_lock<std::mutex> lock_session();
// Under the lock: what the connection offers, none while there is no connection.
const Globals* globals_locked();
// Under the lock: sends what the parts asked for.
void flush_locked();

// The protocols the desktop uses that the compositor offers, and those it does not, by their
// interface names, as the connection found them first.
std::vector<std::string> protocols_found();
std::vector<std::string> protocols_missing();

// The toplevel the compositor shows activated: its app_id (an XWayland window's is its
// WM_CLASS class) and title, from the wlroots toplevels or KWin's window management; none when
// none is, or the compositor does not say.
struct Toplevel {
  std::string app_id;
  std::string title;
  // Its process where the compositor says (KWin does); 0 otherwise.
  int pid = 0;
  // The window itself: a number given to it as the compositor announced it and to no other
  // window of the run (next_window_number), so that a window with the app_id and title of a
  // closed one is still another window.
  std::uint64_t window = 0;
};
std::optional<Toplevel> activated_toplevel();
// Under the lock: the number of the next window the compositor announces.
std::uint64_t next_window_number_locked();

// Whether the connection found KWin, by the globals only it offers.
bool compositor_is_kwin();

// Under the lock, on the events' thread: the seat's keymap (XKB text) as the compositor gives it
// to this connection's keyboard, at first and whenever the keyboard typing changes. The person's,
// unless it is the one the program's own virtual keyboard uploaded.
void keys_seat_keymap_locked(std::string keymap);

// Each (re)connection and each loss, under the lock, on the events' thread: the keys and the
// clipboard make their objects, or drop them.
void keys_connected_locked(const Globals& globals);
void keys_lost_locked();
void clipboard_connected_locked(const Globals& globals);
void clipboard_lost_locked();

}  // namespace tq::os::wayland

#pragma once
// The desktop portals (xdg-desktop-portal) a Wayland desktop offers a host program where the
// compositor offers it no protocol of its own: RemoteDesktop for the keys, with the person's
// consent remembered by a restore token, the Clipboard portal on that session where it is offered,
// and GlobalShortcuts for the triggers the desktop binds.
// One connection to the session bus for the run, on a thread of its own whose main loop hears
// the portal's answers and signals; every function here may be called from any thread. No GLib
// header comes with this one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tq::os::portal {

// The portal interfaces the frontend on the session bus offers, by their versions; 0 for one it
// does not offer (or no frontend at all).
struct Offered {
  std::uint32_t remote_desktop = 0;
  std::uint32_t global_shortcuts = 0;
  std::uint32_t clipboard = 0;
};

// Connects for the run (once) and asks the frontend; the answer of the first call is kept.
Offered offered();

// --- Keys: the RemoteDesktop session --------------------------------------------------------

enum class Consent {
  // No session was started yet: nobody was asked.
  NotAsked,
  // A session is being started: the desktop may be showing its consent dialog.
  Asking,
  Granted,
  // Refused, revoked, or the session could not be started: no keys reach any window.
  NotGranted,
};

// Where the restore token is kept between runs (the data folder's "remote-desktop-token"). Set
// before the first start.
void set_token_file(std::filesystem::path path);
// Whether a restore token from an earlier consent is kept.
bool token_kept();
// Whether the person granted the consent in an earlier run (and did not refuse it since).
bool granted_before();

// Starts the session unless one is running or starting: with the kept token, so that a desktop
// that remembers the consent asks nothing, else with the desktop's consent dialog. Returns at
// once; consent() tells the outcome. Never called during a paste (the dialog takes the focus).
void start_remote_desktop();
Consent consent();
// Why keys cannot be typed now, in the log's words; none while they can.
std::optional<std::string> keys_unavailable();

// Types one key (the kernel's key code) and waits for the frontend's answer: a frontend that
// handles calls on threads of its own would otherwise let a later key overtake this one.
base::Result<void, std::string> notify_key(int evdev_code, bool down);
// While a chord is held the session is not reopened (its consent dialog would take the focus
// from the paste's target); the reopen waits for the chord's end.
void set_chord_held(bool held);

// --- The clipboard: the Clipboard portal on the RemoteDesktop session ------------------------

// Whether the session asks for the clipboard as it starts (it can only before its Start). Set
// before the first start.
void set_clipboard_wanted(bool wanted);
// Why the session cannot carry the clipboard now; none while it can.
std::optional<std::string> clipboard_unavailable();
// Each call blocks until the portal answered. A pipe that gives the selection's bytes as `mime`;
// -1 when the portal gave none.
int selection_read(const std::string& mime);
// Offers `mimes` as the session's selection; false when the portal refused.
bool set_selection(const std::vector<std::string>& mimes);
// The pipe for the answer to transfer `serial`; -1 when the portal gave none.
int selection_write(std::uint32_t serial);
void selection_write_done(std::uint32_t serial, bool success);

// What the clipboard is told, on the portal's thread: another client (or the session itself,
// `own`) set the selection; the desktop asks for the session's selection as `mime`, answered
// under `serial`; a session was made or ended, so the selection the program held is gone.
using OwnerChanged = void (*)(std::vector<std::string> mimes, bool own);
using Transfer = void (*)(std::string mime, std::uint32_t serial);
using Reset = void (*)();
void set_clipboard_events(OwnerChanged owner_changed, Transfer transfer, Reset reset);
// Runs `then` on the portal's thread once every signal received so far has been told.
void after_clipboard_events(std::function<void()> then);

// A paste is under way: a session the desktop closes meanwhile is opened again once it ended (a
// new session's selection would not be the paste's) or is five seconds old.
void paste_began();
void paste_ended();

// --- Triggers: the GlobalShortcuts session --------------------------------------------------

struct Shortcut {
  std::string id;
  std::string description;
  // In the freedesktop shortcut notation ("LOGO+Alt_R"); the desktop may assign others.
  std::string preferred_trigger;
};

struct AssignedShortcut {
  std::string id;
  // The desktop's own words for the keys it assigned; empty when it assigned none yet.
  std::string trigger_description;
};

// Opens the session and lists what the desktop keeps for the program; with `ask`, binds
// `shortcuts` (the desktop may show its dialog for that). Returns at once.
void bind_shortcuts(std::vector<Shortcut> shortcuts, bool ask);
// Whether the desktop has bound every shortcut given.
bool shortcuts_bound();
std::vector<AssignedShortcut> assigned_shortcuts();
// Whether the portal offers its own dialog to change them, and opens it.
bool shortcuts_dialog_offered();
bool open_shortcuts_dialog();

// Where the desktop's Activated and Deactivated go, on the portal's thread, with the machine's
// monotonic time when they arrived (they arrive in the order the desktop sent them).
using ShortcutHandler = std::function<void(const std::string& id, bool press, std::uint64_t ns)>;
void set_shortcut_handler(ShortcutHandler handler);

// For tests: blocks until `done` holds, re-checking after each change the portal's thread made;
// false once `limit` passed.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace tq::os::portal

#pragma once
// The general pasteboard through a desktop session that carries the clipboard over D-Bus: mutter's
// remote-desktop session, or the Clipboard portal on the RemoteDesktop portal's session. Both
// speak the same four calls and two signals; what differs is how the session is reached and what
// serves while it is not open. One such session serves a run. No GLib header comes with this one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/desktop.h"

namespace tq::os::wayland {

// What the clipboard part is told, on the session's thread.
struct SelectionEvents {
  // Another client (or the session itself, `own`) set the selection, offering `mimes`.
  void (*owner_changed)(std::vector<std::string> mimes, bool own) = nullptr;
  // The desktop asks the session for its selection as `mime`; answered under `serial`.
  void (*transfer)(std::string mime, std::uint32_t serial) = nullptr;
  // The session was opened (again) or ended: the selection the program held is gone.
  void (*reset)() = nullptr;
};

struct SelectionSession {
  // The desktop's name for it in the log ("mutter", "the Clipboard portal").
  const char* name = "";
  // Why the session cannot carry the clipboard now; none when it can.
  std::optional<std::string> (*unavailable)() = nullptr;
  // While the session cannot carry it, XWayland's clipboard serves instead of none.
  bool x11_while_unavailable = false;
  // A paste starts (the session is not reopened under it) or has ended.
  void (*paste_began)() = nullptr;
  void (*paste_ended)() = nullptr;
  // The clipboard is about to be written outside a paste: a session that ended may open now.
  void (*reopen_for_write)() = nullptr;
  // Each call blocks until the desktop answered. A pipe that gives the selection's bytes as
  // `mime`; -1 when the desktop gave none.
  int (*selection_read)(const std::string& mime) = nullptr;
  // Offers `mimes` as the session's selection; false when the desktop refused.
  bool (*set_selection)(const std::vector<std::string>& mimes) = nullptr;
  // The pipe for the answer to transfer `serial`; -1 when the desktop gave none.
  int (*selection_write)(std::uint32_t serial) = nullptr;
  void (*selection_write_done)(std::uint32_t serial, bool success) = nullptr;
  // Where the session's events go from now on.
  void (*set_events)(const SelectionEvents& events) = nullptr;
  // Runs `then` on the session's thread once every event received so far has been told.
  void (*after_events)(std::function<void()> then) = nullptr;
};

// The pasteboard through `session`, whose events it takes from now on.
PasteboardPart session_pasteboard_part(const SelectionSession& session);

// The paste chord is going out; from now on a request for the program's text is the target's.
void session_chord_posted();

}  // namespace tq::os::wayland

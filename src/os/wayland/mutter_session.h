#pragma once
// GNOME's compositor offers ordinary clients neither a virtual keyboard nor a clipboard protocol;
// its remote-desktop session (org.gnome.Mutter.RemoteDesktop on the session bus) gives both. One
// session for the run, on a D-Bus connection of its own whose signals a thread of its own
// ("talvo-quorl-mutter") receives: mutter ends a session with its caller's connection and answers
// a session's calls only from that connection. The session's keyboard appears on its first key,
// which is lost: a lone Shift goes first. A session that ends is opened again, except while a
// paste is under way (a new session's keyboard and selection would not be the paste's): then at
// the next clipboard write, or after five seconds. Where mutter refuses the session, the
// program says so once at WARN and asks again every five seconds. No GLib header comes with this
// one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/desktop.h"
#include "os/wayland/session_clipboard.h"

namespace tq::os::wayland::mutter {

// Whether the session bus has mutter's remote-desktop service.
bool offered();

// Starts the session's thread and opens the session; once.
void start();

// Why the session cannot be used now; none when it can.
std::optional<std::string> unavailable();
// Whether mutter refused the session the last time it was asked (the onboarding says so).
bool refused();

// A paste starts (the session is not reopened under it) or has ended.
void paste_began();
void paste_ended();
// Opens the session again now when it ended: the clipboard is about to be written.
void reopen_for_write();

// Presses or releases the key of evdev code `code`, in the order of the calls.
bool send_keycode(std::uint32_t code, bool down);

// The clipboard of the session, once enabled. Each call blocks until mutter answered.
// A pipe that gives the selection's bytes as `mime`; -1 when mutter gave none.
int selection_read(const std::string& mime);
// Offers `mimes` as the session's selection; false when mutter refused.
bool set_selection(const std::vector<std::string>& mimes);
// The pipe for the answer to transfer `serial`; -1 when mutter gave none.
int selection_write(std::uint32_t serial);
void selection_write_done(std::uint32_t serial, bool success);

// Where the session's events go, on the session's thread.
void set_clipboard_events(const SelectionEvents& events);
// Runs `then` on the session's thread once every signal received so far has been told.
void after_events(std::function<void()> then);

// The parts the session answers, where the compositor offers neither a virtual keyboard nor
// data-control and mutter's service is on the session bus (the choice of roads says when). The
// clipboard's is made before start(), whose session tells the selection as it opens.
SyntheticEventsPart synthetic_events_part();
PasteboardPart pasteboard_part();
// The trust is the session's, the rest `base`'s.
PermissionsPart permissions_part(const PermissionsPart& base);
// GNOME's words for its custom shortcuts and for the session mutter refuses; X11's otherwise.
WordsPart words_part();
// The window in front: XWayland's active window, else the application whose frame is ACTIVE on
// the accessibility bus.
WorkspacePart workspace_part();

}  // namespace tq::os::wayland::mutter

#pragma once
// The parts of the Wayland desktop that the compositor's protocols answer, for wayland_desktop()
// to put together. No Wayland header comes with this one.

#include "os/desktop.h"

namespace tq::os::wayland {

// The keys through one virtual keyboard for the run.
SyntheticEventsPart synthetic_events_part();
// The clipboard through data-control.
PasteboardPart pasteboard_part();
// The clipboard through the Clipboard portal on the RemoteDesktop portal's session (the one the
// portal's keys go through), XWayland's while that session carries none.
PasteboardPart portal_pasteboard_part();
// The X11 desktop's workspace with the window in front from the compositor's toplevels.
WorkspacePart workspace_part();

// Under the session's lock: the paste chord is going out; from now on a request for the program's
// text is the target's (keys.cpp tells the clipboard).
void note_chord_posted();

}  // namespace tq::os::wayland

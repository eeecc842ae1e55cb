#pragma once
// The permissions of a Mac as an X11 display grants them: trust when synthetic keys can be posted
// (the display offers XTest), Input Monitoring when the display's key events can be read (it
// offers XInput 2, whose raw key events the key listener reads system-wide). A display that
// hides them from this client (an untrusted one, say, behind `ssh -X`) grants neither. Reading
// other applications is the accessibility bus's, switched on by toolkit accessibility
// (os/x11/atspi_status.h). No X11 header comes with this one.

#include <optional>
#include <string>

#include "os/desktop.h"

namespace tq::os::x11 {

struct DisplayGrants {
  bool keys_can_be_posted = false;
  bool keys_can_be_read = false;
};

// Asks the display `display_name` (none: $DISPLAY) now; neither when it cannot be opened.
DisplayGrants probe_display_grants(const std::optional<std::string>& display_name = std::nullopt);

// The real desktop's permissions part: $DISPLAY's grants, asked once (a display keeps its
// extensions for its life), and toolkit accessibility on the session bus.
PermissionsPart permissions_part();

}  // namespace tq::os::x11

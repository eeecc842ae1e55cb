#pragma once
// The permissions' panes on a Linux desktop: the nearest pane of the desktop's own settings
// where it has one (GNOME's Settings, KDE's System Settings), nothing elsewhere.

#include <optional>
#include <string>
#include <string_view>

#include "os/child_process.h"
#include "os/settings_panes.h"

namespace tq::os::x11 {

// The command that opens `pane` on the desktop named by `current_desktop` (the
// XDG_CURRENT_DESKTOP list, "ubuntu:GNOME"), none where it has no such pane.
std::optional<Argv> settings_pane_command(std::string_view current_desktop, SettingsPane pane);

// The real desktop's part: the command for this session, started when it is installed; a DEBUG
// line where there is none.
void open_desktop_settings_pane(SettingsPane pane);

}  // namespace tq::os::x11

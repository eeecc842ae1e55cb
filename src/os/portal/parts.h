#pragma once
// The parts of a Wayland desktop that the desktop portals answer, for the Wayland desktop to put
// in where its compositor offers no protocol of its own (GNOME, KDE). No GLib header comes with
// this one.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "os/desktop.h"
#include "os/portal/portal.h"

namespace tq::os::portal {

// The keys through the RemoteDesktop session. `front` names the window in front (its class or
// app id), for the paste chord a terminal expects; none when nothing says. `chord_posted` hears
// of each paste chord as it goes out, for the clipboard to tell the target's read.
SyntheticEventsPart keys_part(std::optional<std::string> (*front)(),
                              void (*chord_posted)() = nullptr);

// Accessibility is the remote-interaction consent, Input Monitoring the shortcuts' binding; the
// reading of other applications (the accessibility bus) and what the compositor withholds from
// the program stay `base`'s.
PermissionsPart permissions_part(const PermissionsPart& base);

// The panes that grant the two: the desktop's own requests (its consent dialog, its shortcuts'
// binding) in place of the settings that grant nothing here; the microphone's stays `base`'s.
SettingsPanesPart settings_panes_part(const SettingsPanesPart& base);

// What the desktop assigned to the triggers, and its dialog to change them where it has one.
std::vector<DesktopShortcut> desktop_shortcuts();
bool desktop_shortcuts_dialog(bool open);

// The three triggers, with the program's default keys as the keys it prefers.
std::vector<Shortcut> program_shortcuts();

// Starts what a run on the portals needs: the session, where the person consented in an earlier
// run (with the token kept in `data_dir` the desktop asks nothing again), and the shortcuts the
// desktop keeps for the program listed. Returns at once.
void start(const std::optional<std::filesystem::path>& data_dir);

// The triggers handed over: `set_program` is where the trigger program's events go; the
// shortcuts' go to the same handler.
void set_bound_trigger_handler(BoundTriggerHandler handler);
void set_program_handler_setter(void (*set_program)(BoundTriggerHandler));

}  // namespace tq::os::portal

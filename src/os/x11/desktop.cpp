#include "os/x11/desktop.h"

#include "os/x11/atspi_accessibility.h"
#include "os/x11/autostart.h"
#include "os/x11/counterparts.h"
#include "os/x11/folders.h"
#include "os/x11/parts.h"
#include "os/x11/permissions.h"
#include "os/x11/settings_panes.h"
#include "os/x11/sound.h"
#include "os/x11/taskbar.h"
#include "os/x11/url_scheme.h"

namespace tq::os::x11 {

Desktop real_desktop() {
  Desktop real{};
  real.name = "X11";
  real.pasteboard = pasteboard_part();
  real.answered_by.pasteboard = "X11";
  real.synthetic_events = synthetic_events_part();
  real.answered_by.synthetic_events = "X11";
  real.workspace = workspace_part();
  real.answered_by.workspace = "X11";
  real.workspace.is_terminal = &is_terminal_window_class;
  // The applications on the accessibility bus answer for themselves; the window system answers
  // for the rest (xterm and most terminals), and for everything when there is no bus.
  const AccessibilityPart windows = accessibility_part();
  real.accessibility = atspi_accessibility(&windows);
  real.answered_by.accessibility = "AT-SPI";
  real.input_sources = input_sources_part();
  real.answered_by.input_sources = "none: no switch on X11";
  real.processes = processes_part();
  real.answered_by.processes = "machine";
  real.login_items = {&register_autostart_item, &unregister_autostart_item};
  real.answered_by.login_items = "XDG autostart";
  real.status_items = status_items_part();
  real.answered_by.status_items = "system tray";
  real.browser = browser_part();
  real.answered_by.browser = "xdg-open";
  real.keychain = keychain_part();
  real.answered_by.keychain = "Secret Service, else memory for the run";
  real.microphone = microphone_part();
  real.answered_by.microphone = "ALSA";
  real.sound_output = {&set_output_muted_through_sound_server, &play_sound_file_with_hand_over};
  real.answered_by.sound_output = "sound server";
  real.settings_panes = {&open_desktop_settings_pane};
  real.answered_by.settings_panes = "desktop settings";
  real.url_scheme = {&register_program_url_scheme, &program_url_scheme_routes_here,
                     &hand_links_to_running_instance};
  real.answered_by.url_scheme = "desktop entry";
  real.activation = {&set_activation_policy_with_taskbar};
  real.answered_by.activation = "taskbar";
  real.permissions = permissions_part();
  real.answered_by.permissions = "X11";
  real.blocking_clock = machine_clock_part();
  real.answered_by.blocking_clock = "machine";
  real.machine = machine_part();
  real.answered_by.machine = "machine";
  real.appearance = appearance_part();
  real.answered_by.appearance = "desktop settings";
  real.links = {&open_link_with_xdg_open};
  real.answered_by.links = "xdg-open";
  real.fn_key = fn_key_part();
  real.answered_by.fn_key = "none";
  real.bundle = bundle_part();
  real.answered_by.bundle = "none";
  // The capsule's window is made a floating panel by the flags it opens with.
  real.panels = {};
  real.answered_by.panels = "window flags";
  real.words = words_part();
  real.answered_by.words = "X11";
  real.folders = folders_part();
  real.answered_by.folders = "XDG base directories";
  return real;
}

}  // namespace tq::os::x11

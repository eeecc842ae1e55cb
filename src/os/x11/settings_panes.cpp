/*
 * Turns a permission's pane into a command line for the settings program of GNOME, Unity or KDE,
 * and starts it. The choice depends on nothing but the desktop list and the pane it is given; the
 * outer call reads the session's list, asks for the command and hands it to the host's process
 * starter. The caller learns nothing of the outcome: a desktop without the pane and a program that
 * does not start each end in a DEBUG line.
 */
#include "os/x11/settings_panes.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/env.h"
#include "base/log.h"
#include "os/linux/host_process.h"

namespace tq::os::x11 {
namespace {

constexpr const char* kPanesTarget = "talvo_quorl_client::os";

// Compares whole entries, ignoring ASCII case: "ubuntu:GNOME" is tried as "ubuntu", then "GNOME",
// so a longer entry that merely contains the name does not match. An empty list matches nothing.
bool names_desktop(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const auto colon = list.find(':');
    std::string_view one = list.substr(0, colon);
    if (base::ascii_iequals(one, name)) return true;
    // The last entry has no colon after it. Going on would add 1 to npos, which wraps to 0, remove
    // nothing and loop forever.
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

const char* pane_name(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::Microphone:
      return "microphone";
    case SettingsPane::Accessibility:
      return "accessibility";
    case SettingsPane::InputMonitoring:
      return "input monitoring";
  }
  return "?";
}

}  // namespace

std::optional<Argv> settings_pane_command(std::string_view current_desktop, SettingsPane pane) {
  // An X11 session lets every program read the keys: there is no pane that grants it.
  if (pane == SettingsPane::InputMonitoring) return std::nullopt;
  const bool microphone = pane == SettingsPane::Microphone;
  if (names_desktop(current_desktop, "GNOME") || names_desktop(current_desktop, "Unity")) {
    return Argv{"gnome-control-center", microphone ? "microphone" : "universal-access"};
  }
  if (names_desktop(current_desktop, "KDE")) {
    return Argv{"systemsettings", microphone ? "kcm_pulseaudio" : "kcm_access"};
  }
  return std::nullopt;
}

void open_desktop_settings_pane(SettingsPane pane) {
  // An unset variable becomes the empty list, which names no desktop and so gets no command.
  const std::string current = base::env_raw("XDG_CURRENT_DESKTOP").value_or("");
  auto command = settings_pane_command(current, pane);
  if (!command) {
    TQ_DEBUG(kPanesTarget, std::string("settings pane: the desktop \"") + current + "\" has no " +
                               pane_name(pane) + " pane");
    return;
  }
  auto started = linux_desktop::spawn_host(*command);
  if (!started) {
    TQ_DEBUG(kPanesTarget,
             "settings pane: " + (*command)[0] + " did not start: " + started.error());
  }
}

}  // namespace tq::os::x11

#include "os/wayland/desktop.h"

#include <algorithm>

#include "os/wayland/mutter_session.h"
#include "os/wayland/parts.h"
#include "os/wayland/session.h"
#include "os/x11/desktop.h"

namespace tq::os::wayland {
namespace {

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool compositor_answers() { return compositor_live(); }

Desktop wayland_desktop(std::vector<std::string>* found, std::vector<std::string>* missing) {
  Desktop desktop = x11::real_desktop();
  desktop.name = "Wayland";
  const bool open = open_session();
  const auto offered = open ? protocols_found() : std::vector<std::string>();
  std::vector<std::string> found_all = offered;
  std::vector<std::string> missing_all = open ? protocols_missing() : std::vector<std::string>();
  // The trigger comes from the compositor's bindings: no key stream reads the person's keys.
  desktop.key_stream.reads_person_keys = [] { return false; };
  desktop.answered_by.key_stream = "none: the compositor's bindings";
  desktop.answered_by.hot_keys = "none: the compositor's bindings";
  if (has(offered, "zwp_virtual_keyboard_manager_v1")) {
    desktop.synthetic_events = synthetic_events_part();
    desktop.answered_by.synthetic_events = "Wayland virtual keyboard";
  } else {
    desktop.answered_by.synthetic_events = "X11 (XWayland windows only)";
  }
  if (has(offered, "zwlr_data_control_manager_v1")) {
    desktop.pasteboard = pasteboard_part();
    desktop.answered_by.pasteboard = "Wayland data-control";
  } else {
    desktop.answered_by.pasteboard = "X11 (XWayland windows only)";
  }
  if (has(offered, "zwlr_foreign_toplevel_manager_v1")) {
    desktop.workspace = workspace_part();
    desktop.answered_by.workspace = "Wayland foreign toplevels, X11 for the rest";
  } else {
    desktop.answered_by.workspace = "X11 (XWayland windows only)";
  }
  // GNOME: mutter's remote-desktop session.
  mutter::apply(desktop, found_all, missing_all);
  if (found) *found = found_all;
  if (missing) *missing = missing_all;
  return desktop;
}

}  // namespace tq::os::wayland

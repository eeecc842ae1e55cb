#include "os/wayland/desktop.h"

#include <algorithm>

#include "os/wayland/kwin.h"
#include "os/wayland/parts.h"
#include "os/wayland/session.h"
#include "os/x11/desktop.h"

namespace tq::os::wayland {
namespace {

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TriggerBindings kde_shortcuts() { return TriggerBindings::KdeShortcuts; }

// What KWin keeps from a program whose desktop entry does not declare it.
std::string kwin_withheld() {
  std::string out;
  for (const auto& name : protocols_missing()) {
    if (name == kKwinFakeInput || name == kKwinWindowManagement)
      out += (out.empty() ? "" : ", ") + name;
  }
  return out;
}

}  // namespace

bool compositor_answers() { return compositor_live(); }

Desktop wayland_desktop(std::vector<std::string>* found, std::vector<std::string>* missing) {
  Desktop desktop = x11::real_desktop();
  desktop.name = "Wayland";
  const bool open = open_session();
  const auto offered = open ? protocols_found() : std::vector<std::string>();
  if (found) *found = offered;
  if (missing) *missing = open ? protocols_missing() : std::vector<std::string>();
  // The trigger comes from the compositor's bindings: no key stream reads the person's keys.
  desktop.key_stream.reads_person_keys = [] { return false; };
  desktop.answered_by.key_stream = "none: the compositor's bindings";
  desktop.answered_by.hot_keys = "none: the compositor's bindings";
  if (open && compositor_is_kwin()) {
    desktop.name = "Wayland (KWin)";
    desktop.permissions.withheld_protocols = kwin_withheld;
    desktop.key_stream.trigger_bindings = kde_shortcuts;
  }
  if (has(offered, kKwinFakeInput)) {
    desktop.synthetic_events = kwin_synthetic_events_part();
    desktop.answered_by.synthetic_events = "KWin fake input";
  } else if (has(offered, "zwp_virtual_keyboard_manager_v1")) {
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
  } else if (has(offered, kKwinWindowManagement)) {
    desktop.workspace = workspace_part();
    desktop.answered_by.workspace = "KWin window management, X11 for the rest";
  } else if (open && compositor_is_kwin()) {
    desktop.workspace = workspace_part();
    desktop.answered_by.workspace = "the accessibility bus, X11 for the rest";
  } else {
    desktop.answered_by.workspace = "X11 (XWayland windows only)";
  }
  return desktop;
}

}  // namespace tq::os::wayland

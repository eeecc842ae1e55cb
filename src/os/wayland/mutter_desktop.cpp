#include <algorithm>

#include "os/wayland/mutter_session.h"

namespace tq::os::wayland::mutter {

void apply(Desktop& desktop, std::vector<std::string>& found, std::vector<std::string>& missing) {
  const auto has = [](const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (has(found, "zwp_virtual_keyboard_manager_v1") || has(found, "zwlr_data_control_manager_v1"))
    return;
  if (!offered()) return;
  start();
  desktop.synthetic_events = synthetic_events_part();
  desktop.answered_by.synthetic_events = "mutter's remote-desktop session";
  desktop.pasteboard = pasteboard_part();
  desktop.answered_by.pasteboard = "mutter's remote-desktop session";
  desktop.workspace = workspace_part();
  desktop.answered_by.workspace = "XWayland's active window, else AT-SPI's active frame";
  found.emplace_back("org.gnome.Mutter.RemoteDesktop");
  std::erase_if(missing, [](const std::string& name) {
    return name == "zwp_virtual_keyboard_manager_v1" || name == "zwlr_data_control_manager_v1" ||
           name == "zwlr_foreign_toplevel_manager_v1";
  });
}

}  // namespace tq::os::wayland::mutter

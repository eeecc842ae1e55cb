#pragma once
// A status item shown through the Linux desktop's system tray (Qt's tray icon), so a person can
// open its menu and start a dictation. Nothing happens without a Qt widget application or
// without a tray. Main thread only.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>

#include "os/status_item.h"

namespace tq::os::linux_desktop {

// What the tray shows of a status item: its icon, its tool tip (else its title) and its menu.
struct TrayView {
  std::optional<StatusImage> image;
  std::string title;
  std::string tool_tip;
  Menu menu;
};

// Shows or updates the tray icon of status item `id`.
void show_in_tray(std::uint64_t id, const TrayView& view);
// Any other record of a status item with the same members (the simulated status bar's).
template <typename View>
requires(!std::same_as<View, TrayView>) void show_in_tray(std::uint64_t id, const View& view) {
  show_in_tray(id, TrayView{view.image, view.title, view.tool_tip, view.menu});
}
void remove_from_tray(std::uint64_t id);
// The look of the tray's menus (a Qt style sheet), for theirs now and those made later: the
// desktop's own menu style may not match the program's theme.
void set_tray_menu_style(const std::string& style_sheet);
// Ends the Qt event loop when there is one.
void quit_event_loop();

}  // namespace tq::os::linux_desktop

#pragma once
// The simulated status item shown through the Linux desktop's system tray (Qt's tray icon),
// so a person can open its menu and start a dictation. Nothing happens without a Qt widget
// application or without a tray. Main thread only.

#include <cstdint>

#include "os/sim/status_bar.h"

namespace tq::os::linux_desktop {

// Shows or updates the tray icon of status item `id`.
void show_in_tray(std::uint64_t id, const sim::StatusItemView& view);
void remove_from_tray(std::uint64_t id);
// Ends the Qt event loop when there is one.
void quit_event_loop();

}  // namespace tq::os::linux_desktop

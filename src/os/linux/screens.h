#pragma once
// The Linux desktop's primary screen through Qt, in AppKit's coordinates (origin at the bottom
// left, y upwards). None without a Qt GUI application or a screen.

#include <optional>

#include "os/workspace.h"

namespace tq::os::linux_desktop {

std::optional<ScreenRect> primary_screen_visible_frame();

}  // namespace tq::os::linux_desktop

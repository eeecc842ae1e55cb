#pragma once
// Whether the display composes translucent windows over what lies under them. An X display does
// only while a compositing manager holds the screen's "_NET_WM_CM_S<n>" selection; without one
// the transparent pixels of a translucent window show black. Offscreen rendering and Wayland
// compose. Main thread, with a Qt GUI application (none: it composes).

namespace tq::os::linux_desktop {

bool display_composes_windows();

}  // namespace tq::os::linux_desktop

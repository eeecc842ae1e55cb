#pragma once
// The settings that make a window the program opened a floating panel, as AppKit's NSPanel takes
// them: its style mask, title-bar separator, key-window rule, opacity, shadow, window level,
// hiding, moving, the Windows menu and its place on the Spaces. Each call names the window by
// its frame. A desktop whose window was made a floating panel by the flags it was opened with
// (an X11 window manager's: frameless, on top, never focused) has none of these settings: there
// the window has no style mask and is no panel, and the calls change nothing.

#include <cstdint>

#include "os/window_frame.h"

namespace tq::os {

// The floating-panel settings of a window. Where the window's opening flags made it a floating
// panel and the desktop has no such settings (X11), they change nothing and read as none.
struct PanelsPart {
  std::uint64_t (*style_mask)(const WindowFrame& window);
  void (*set_style_mask)(WindowFrame& window, std::uint64_t mask);
  // Whether the window is a panel at all (NSPanel rather than a plain NSWindow).
  bool (*is_panel)(const WindowFrame& window);
  void (*set_titlebar_separator_style)(WindowFrame& window, int style);
  void (*set_becomes_key_only_if_needed)(WindowFrame& window, bool on);
  void (*set_opaque)(WindowFrame& window, bool on);
  void (*set_has_shadow)(WindowFrame& window, bool on);
  void (*set_level)(WindowFrame& window, int level);
  void (*set_hides_on_deactivate)(WindowFrame& window, bool on);
  void (*set_movable)(WindowFrame& window, bool on);
  void (*set_movable_by_window_background)(WindowFrame& window, bool on);
  void (*set_excluded_from_windows_menu)(WindowFrame& window, bool on);
  void (*set_collection_behavior)(WindowFrame& window, std::uint64_t behavior);
};

}  // namespace tq::os

#pragma once
// The capsule's own window: its initial bounds and opening options, the panel set-up that makes
// it a borderless, non-activating floating panel on every Space, and the native window it is
// shown in. The set-up's settings are the desktop's (os/panel.h); the Qt panel is a frameless,
// always-on-top window that never takes the focus, which is all of the set-up a window manager
// takes.

#include <cstdint>
#include <memory>
#include <optional>

#include "os/window_frame.h"
#include "os/workspace.h"

class QWidget;

namespace tq::capsule_window {

inline constexpr double kCapsuleMargin = 48;

// AppKit's values for the panel set-up.
inline constexpr std::uint64_t kNonActivatingPanelMask = 0x80;
inline constexpr int kTitlebarSeparatorNone = 1;
inline constexpr int kPopUpMenuLevel = 101;
inline constexpr std::uint64_t kCapsuleCollectionBehavior = 0x151;

// A point on the screen, AppKit's bottom-left origin.
struct ScreenPoint {
  double x = 0;
  double y = 0;
};

// Screen points, the toolkit's top-left origin.
struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct WindowOptions {
  Bounds bounds;
  bool titlebar = false;
  bool has_min_size = false;
  bool focus = false;
  bool show = false;
  bool movable = false;
  bool resizable = false;
  bool minimizable = false;
  bool transparent = true;
  friend bool operator==(const WindowOptions&, const WindowOptions&) = default;
};

// The primary display in top-left-origin points; none when there is no display.
Bounds initial_bounds(const std::optional<Bounds>& primary_display);
WindowOptions window_options(const Bounds& bounds);

// What the capsule does with its native window: shows and hides it, fades it, lets the mouse
// through, and reads the mouse; AppKit's frame (bottom-left origin) comes from os::WindowFrame.
class NativePanel : public os::WindowFrame {
 public:
  virtual void order_front_regardless() = 0;
  virtual void order_out() = 0;
  virtual float alpha() const = 0;
  virtual void set_alpha(float alpha) = 0;
  virtual void set_ignores_mouse_events(bool ignores) = 0;
  // The global mouse location, bottom-left origin.
  virtual ScreenPoint mouse_location() const = 0;
};

// The ten ordered steps that turn the opened window into the capsule's floating panel.
void apply_panel_surgery(NativePanel& panel);

// Makes `window` the capsule's Qt window, opened with `options` and hidden: frameless, always on
// top, translucent, not focusable. The panel owns the widget.
std::unique_ptr<NativePanel> open_qt_panel(const WindowOptions& options, QWidget* window);

// The primary screen in top-left-origin points, when the program has one.
std::optional<Bounds> primary_display();

}  // namespace tq::capsule_window

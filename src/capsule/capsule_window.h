#pragma once
// The capsule's own window: its initial bounds and opening options, the panel set-up that makes
// it a borderless, non-activating floating panel on every Space, and the native-panel interface
// behind which AppKit's NSPanel stands. The simulated panel records every setting; the Qt panel
// shows a frameless, always-on-top window that never takes the focus.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// What the capsule needs of its native window; AppKit's frame (bottom-left origin) comes from
// os::WindowFrame.
class NativePanel : public os::WindowFrame {
 public:
  virtual std::uint64_t style_mask() const = 0;
  virtual void set_style_mask(std::uint64_t mask) = 0;
  virtual void set_titlebar_separator_style(int style) = 0;
  virtual bool is_panel() const = 0;
  virtual void set_becomes_key_only_if_needed(bool on) = 0;
  virtual void set_opaque(bool on) = 0;
  virtual void set_has_shadow(bool on) = 0;
  virtual void set_level(int level) = 0;
  virtual void set_hides_on_deactivate(bool on) = 0;
  virtual void set_movable(bool on) = 0;
  virtual void set_movable_by_window_background(bool on) = 0;
  virtual void set_excluded_from_windows_menu(bool on) = 0;
  virtual void set_collection_behavior(std::uint64_t behavior) = 0;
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

// A panel of the simulated desktop: it keeps every setting and the order of the calls.
class SimPanel final : public NativePanel {
 public:
  explicit SimPanel(os::ScreenRect frame, std::uint64_t style_mask = 0x0F, bool panel = true);

  os::ScreenRect frame() const override { return frame_; }
  void set_frame_origin(double x, double y) override;
  std::uint64_t style_mask() const override { return style_mask_; }
  void set_style_mask(std::uint64_t mask) override;
  void set_titlebar_separator_style(int style) override;
  bool is_panel() const override { return panel_; }
  void set_becomes_key_only_if_needed(bool on) override;
  void set_opaque(bool on) override;
  void set_has_shadow(bool on) override;
  void set_level(int level) override;
  void set_hides_on_deactivate(bool on) override;
  void set_movable(bool on) override;
  void set_movable_by_window_background(bool on) override;
  void set_excluded_from_windows_menu(bool on) override;
  void set_collection_behavior(std::uint64_t behavior) override;
  void order_front_regardless() override;
  void order_out() override;
  float alpha() const override { return alpha_; }
  void set_alpha(float alpha) override;
  void set_ignores_mouse_events(bool ignores) override;
  ScreenPoint mouse_location() const override { return mouse; }

  // Each call by name, in order ("level 101", "order out", ...).
  std::vector<std::string> calls;
  int separator_style = 0;
  bool becomes_key_only_if_needed = false;
  bool opaque = true;
  bool has_shadow = true;
  int level = 0;
  bool hides_on_deactivate = true;
  bool movable = true;
  bool movable_by_background = false;
  bool excluded_from_windows_menu = false;
  std::uint64_t collection_behavior = 0;
  bool visible = false;
  bool ignores_mouse = false;
  ScreenPoint mouse{-1000, -1000};

 private:
  os::ScreenRect frame_;
  std::uint64_t style_mask_;
  bool panel_;
  float alpha_ = 1;
};

// Makes `window` the capsule's Qt window, opened with `options` and hidden: frameless, always on
// top, translucent, not focusable. The panel owns the widget.
std::unique_ptr<NativePanel> open_qt_panel(const WindowOptions& options, QWidget* window);

// The primary screen in top-left-origin points, when the program has one.
std::optional<Bounds> primary_display();

}  // namespace tq::capsule_window

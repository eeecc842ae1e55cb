/*
 * Wraps the capsule's widget as a native window and works out where it first appears. A display
 * from primary_display feeds initial_bounds, whose result passes through window_options into
 * open_qt_panel, and the panel then owns the widget. Callers of the panel speak AppKit's
 * bottom-left coordinates while Qt works from the top left, so positions cross flip_y in either
 * direction. The separate panel set-up goes through the desktop's panel calls and not through Qt.
 */
#include "capsule/capsule_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "kit/window.h"
#include "os/desktop.h"
#include "os/panel.h"

namespace tq::capsule_window {

namespace {

constexpr double kCapsuleWidth = 90;
constexpr double kCapsuleHeight = 31;

// AppKit's y grows upwards from the bottom of the primary screen; Qt's grows downwards.
double flip_y(double y, double height) {
  // The flip is its own inverse, so it serves both reading and writing. On a 1080-high screen, a
  // 31-high window with its top at 1001 has its bottom at 1080 - 1001 - 31 = 48, and 48 flips back
  // to 1001.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double screen_height = screen ? screen->geometry().height() : 0;
  return screen_height - y - height;
}

class QtPanel final : public NativePanel {
 public:
  // `window` is the capsule view itself, so the window's root is the view.
  QtPanel(const WindowOptions& options, QWidget* window) : window_(window) {
    // Detaching comes before the flags because setParent resets a widget's window flags. It also
    // leaves no parent that could delete the widget this panel deletes itself.
    window_->setParent(nullptr);
    window_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    kit::keep_unfocused(window_);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    if (options.transparent) kit::prepare_frameless_window(window_);
    window_->setFocusPolicy(Qt::NoFocus);
    window_->setWindowTitle("Talvo Quorl HUD");
    const Bounds& b = options.bounds;
    window_->setGeometry(static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.width),
                         static_cast<int>(b.height));
    window_->setFixedSize(static_cast<int>(b.width), static_cast<int>(b.height));
  }
  ~QtPanel() override { delete window_; }

  os::ScreenRect frame() const override {
    const QRect g = window_->geometry();
    return {static_cast<double>(g.x()), flip_y(g.y(), g.height()), static_cast<double>(g.width()),
            static_cast<double>(g.height())};
  }
  void set_frame_origin(double x, double y) override {
    // The incoming y is the window's bottom edge, so the current height is needed to find the top
    // edge that move expects.
    window_->move(static_cast<int>(x), static_cast<int>(flip_y(y, window_->height())));
  }
  void order_front_regardless() override {
    window_->show();
    window_->raise();
  }
  void order_out() override { window_->hide(); }
  float alpha() const override { return static_cast<float>(window_->windowOpacity()); }
  void set_alpha(float alpha) override { window_->setWindowOpacity(alpha); }
  void set_ignores_mouse_events(bool ignores) override {
    // The widget attribute doubles as the record of the current state, so a repeated call leaves
    // the window flags untouched.
    if (window_->testAttribute(Qt::WA_TransparentForMouseEvents) == ignores) return;
    window_->setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
    Qt::WindowFlags flags = window_->windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, ignores);
    // Through the widget, a flag's change unmaps the window and maps it again; a window manager
    // that takes the two out of order keeps it unmapped, and the capsule is gone from the
    // screen. The native window takes the flag as it is (on X, its input shape).
    window_->overrideWindowFlags(flags);
    // Before the native window exists there is no handle, and the flags stored on the widget apply
    // when it is created.
    if (QWindow* native = window_->windowHandle()) native->setFlags(flags);
  }
  ScreenPoint mouse_location() const override {
    const QPoint p = QCursor::pos();
    // A point has no height, so it flips with 0: a cursor at y 1000 on a 1080-high screen reads as
    // 80.
    return {static_cast<double>(p.x()), flip_y(p.y(), 0)};
  }

 private:
  QWidget* window_;
};

}  // namespace

Bounds initial_bounds(const std::optional<Bounds>& display) {
  if (!display) return {80, 80, kCapsuleWidth, kCapsuleHeight};
  // Centred, with the margin measured from the display's bottom edge. A 1920 by 1080 display at
  // the origin gives x = (1920 - 90) / 2 = 915 and y = 1080 - 31 - 48 = 1001.
  return {display->x + (display->width - kCapsuleWidth) / 2,
          display->y + display->height - kCapsuleHeight - kCapsuleMargin, kCapsuleWidth,
          kCapsuleHeight};
}

WindowOptions window_options(const Bounds& bounds) {
  WindowOptions o;
  o.bounds = bounds;
  return o;
}

void apply_panel_surgery(NativePanel& panel) {
  // The mask is ANDed, so every other style bit is dropped and the non-activating bit stays only
  // if the window already had it.
  os::desktop().panels.set_style_mask(
      panel, os::desktop().panels.style_mask(panel) & kNonActivatingPanelMask);
  os::desktop().panels.set_titlebar_separator_style(panel, kTitlebarSeparatorNone);
  // Only an AppKit panel has this setting; a plain window does not, hence the check.
  if (os::desktop().panels.is_panel(panel))
    os::desktop().panels.set_becomes_key_only_if_needed(panel, true);
  os::desktop().panels.set_opaque(panel, false);
  os::desktop().panels.set_has_shadow(panel, false);
  os::desktop().panels.set_level(panel, kPopUpMenuLevel);
  // AppKit panels can hide when their application loses activation; this keeps the capsule up
  // while another program is in use.
  os::desktop().panels.set_hides_on_deactivate(panel, false);
  os::desktop().panels.set_movable(panel, false);
  os::desktop().panels.set_movable_by_window_background(panel, false);
  os::desktop().panels.set_excluded_from_windows_menu(panel, true);
  os::desktop().panels.set_collection_behavior(panel, kCapsuleCollectionBehavior);
}

std::unique_ptr<NativePanel> open_qt_panel(const WindowOptions& options, QWidget* window) {
  // A null widget yields a null panel, so the result needs a check before use.
  if (!window) return nullptr;
  return std::make_unique<QtPanel>(options, window);
}

std::optional<Bounds> primary_display() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const QRect g = screen->geometry();
  return Bounds{static_cast<double>(g.x()), static_cast<double>(g.y()),
                static_cast<double>(g.width()), static_cast<double>(g.height())};
}

}  // namespace tq::capsule_window

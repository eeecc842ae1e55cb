#include "capsule/capsule_window.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "kit/window.h"

namespace tq::capsule_window {

namespace {

constexpr double kCapsuleWidth = 90;
constexpr double kCapsuleHeight = 31;

std::string flag(const char* name, bool on) { return std::string(name) + (on ? " yes" : " no"); }

// AppKit's y grows upwards from the bottom of the primary screen; Qt's grows downwards.
double flip_y(double y, double height) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double screen_height = screen ? screen->geometry().height() : 0;
  return screen_height - y - height;
}

class QtPanel final : public NativePanel {
 public:
  // `window` is the capsule view itself, so the window's root is the view.
  QtPanel(const WindowOptions& options, QWidget* window) : window_(window) {
    window_->setParent(nullptr);
    window_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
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
    window_->move(static_cast<int>(x), static_cast<int>(flip_y(y, window_->height())));
  }
  std::uint64_t style_mask() const override { return style_mask_; }
  void set_style_mask(std::uint64_t mask) override { style_mask_ = mask; }
  void set_titlebar_separator_style(int) override {}
  bool is_panel() const override { return true; }
  void set_becomes_key_only_if_needed(bool) override {}
  void set_opaque(bool) override {}
  void set_has_shadow(bool) override {}
  void set_level(int) override {}
  void set_hides_on_deactivate(bool) override {}
  void set_movable(bool) override {}
  void set_movable_by_window_background(bool) override {}
  void set_excluded_from_windows_menu(bool) override {}
  void set_collection_behavior(std::uint64_t) override {}
  void order_front_regardless() override {
    window_->show();
    window_->raise();
  }
  void order_out() override { window_->hide(); }
  float alpha() const override { return static_cast<float>(window_->windowOpacity()); }
  void set_alpha(float alpha) override { window_->setWindowOpacity(alpha); }
  void set_ignores_mouse_events(bool ignores) override {
    if (window_->testAttribute(Qt::WA_TransparentForMouseEvents) == ignores) return;
    window_->setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
    Qt::WindowFlags flags = window_->windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, ignores);
    // Through the widget, a flag's change unmaps the window and maps it again; a window manager
    // that takes the two out of order keeps it unmapped, and the capsule is gone from the
    // screen. The native window takes the flag as it is (on X, its input shape).
    window_->overrideWindowFlags(flags);
    if (QWindow* native = window_->windowHandle()) native->setFlags(flags);
  }
  ScreenPoint mouse_location() const override {
    const QPoint p = QCursor::pos();
    return {static_cast<double>(p.x()), flip_y(p.y(), 0)};
  }

 private:
  QWidget* window_;
  std::uint64_t style_mask_ = 0x0F;
};

}  // namespace

Bounds initial_bounds(const std::optional<Bounds>& display) {
  if (!display) return {80, 80, kCapsuleWidth, kCapsuleHeight};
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
  panel.set_style_mask(panel.style_mask() & kNonActivatingPanelMask);
  panel.set_titlebar_separator_style(kTitlebarSeparatorNone);
  if (panel.is_panel()) panel.set_becomes_key_only_if_needed(true);
  panel.set_opaque(false);
  panel.set_has_shadow(false);
  panel.set_level(kPopUpMenuLevel);
  panel.set_hides_on_deactivate(false);
  panel.set_movable(false);
  panel.set_movable_by_window_background(false);
  panel.set_excluded_from_windows_menu(true);
  panel.set_collection_behavior(kCapsuleCollectionBehavior);
}

SimPanel::SimPanel(os::ScreenRect frame, std::uint64_t style_mask, bool panel)
    : frame_(frame), style_mask_(style_mask), panel_(panel) {}

void SimPanel::set_frame_origin(double x, double y) {
  frame_.x = x;
  frame_.y = y;
  calls.push_back("origin " + std::to_string(static_cast<int>(x)) + "," +
                  std::to_string(static_cast<int>(y)));
}
void SimPanel::set_style_mask(std::uint64_t mask) {
  style_mask_ = mask;
  calls.push_back("style mask " + std::to_string(mask));
}
void SimPanel::set_titlebar_separator_style(int style) {
  separator_style = style;
  calls.push_back("separator " + std::to_string(style));
}
void SimPanel::set_becomes_key_only_if_needed(bool on) {
  becomes_key_only_if_needed = on;
  calls.push_back(flag("key only if needed", on));
}
void SimPanel::set_opaque(bool on) {
  opaque = on;
  calls.push_back(flag("opaque", on));
}
void SimPanel::set_has_shadow(bool on) {
  has_shadow = on;
  calls.push_back(flag("shadow", on));
}
void SimPanel::set_level(int l) {
  level = l;
  calls.push_back("level " + std::to_string(l));
}
void SimPanel::set_hides_on_deactivate(bool on) {
  hides_on_deactivate = on;
  calls.push_back(flag("hides on deactivate", on));
}
void SimPanel::set_movable(bool on) {
  movable = on;
  calls.push_back(flag("movable", on));
}
void SimPanel::set_movable_by_window_background(bool on) {
  movable_by_background = on;
  calls.push_back(flag("movable by background", on));
}
void SimPanel::set_excluded_from_windows_menu(bool on) {
  excluded_from_windows_menu = on;
  calls.push_back(flag("excluded from windows menu", on));
}
void SimPanel::set_collection_behavior(std::uint64_t behavior) {
  collection_behavior = behavior;
  calls.push_back("collection " + std::to_string(behavior));
}
void SimPanel::order_front_regardless() {
  visible = true;
  calls.push_back("order front");
}
void SimPanel::order_out() {
  visible = false;
  calls.push_back("order out");
}
void SimPanel::set_alpha(float a) { alpha_ = a; }
void SimPanel::set_ignores_mouse_events(bool ignores) {
  ignores_mouse = ignores;
  calls.push_back(flag("ignores mouse", ignores));
}

std::unique_ptr<NativePanel> open_qt_panel(const WindowOptions& options, QWidget* window) {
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

#pragma once
// What the running program gives the controller until the capsule and window views exist: a
// surface that draws nothing (a capsule without a native window, panels that are never open)
// and a window interface that logs which window it would open.

#include "hud/ports.h"

namespace tq::hud {

class NullSurface final : public HudSurface {
 public:
  bool has_native_window() const override { return false; }
  void disable_shadow() override {}
  void apply_panel_surgery() override {}
  void watch_appearance(std::function<void()>) override {}
  void follow_system_appearance() override {}
  float alpha() const override { return 1.0f; }
  void set_alpha(float) override {}
  void set_ignores_mouse(bool) override {}
  void show_bottom_center(double) override {}
  void order_out() override {}
  void reset_hover() override {}
  void request_redraw() override {}
  void close_panel(PanelId) override {}
};

class LoggingWindows final : public HudWindows {
 public:
  void open_main() override;
  void open_settings() override;
  void open_onboarding() override;
  void open_login() override;
  void show_history() override;
  void show_about_tab() override;
  // No onboarding window is ever open.
  bool practice_step_active() override { return false; }
};

}  // namespace tq::hud

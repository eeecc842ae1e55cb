#pragma once
// What the running program gives the controller until the capsule and window views exist: a
// surface that draws nothing (a capsule without a native window, panels that are never open)
// and a window system that opens nothing and logs which window it was asked for.

#include <string>
#include <string_view>

#include "hud/ports.h"
#include "hud/windows.h"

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
  base::Result<PanelId, std::string> open_hint(const std::string&, config::AppearanceMode,
                                               PanelSize) override {
    return base::err(std::string(kNoPanels));
  }
  base::Result<PanelId, std::string> open_toast(const std::string&, std::optional<ToastAction>,
                                                std::optional<CommandSender>, PanelSize) override {
    return base::err(std::string(kNoPanels));
  }
  base::Result<PanelId, std::string> open_card(const feedback::CardSpec&,
                                               std::optional<CommandSender>, PanelSize) override {
    return base::err(std::string(kNoPanels));
  }
  base::Result<PanelId, std::string> open_update_prompt(const std::string&,
                                                        std::optional<CommandSender>,
                                                        PanelSize) override {
    return base::err(std::string(kNoPanels));
  }
  base::Result<PanelId, std::string> open_terms_toast(const std::string&, bool, std::uint64_t,
                                                      PanelSize) override {
    return base::err(std::string(kNoPanels));
  }
  bool place_anchored(PanelId, Anchor, std::uint8_t) override { return false; }
  void close_panel(PanelId) override {}

 private:
  static constexpr std::string_view kNoPanels = "no panel views";
};

// Every open fails with "window not available in this build", logged with the window's name.
class LoggingWindowSystem final : public WindowSystem {
 public:
  base::Result<OpenedWindow, std::string> open(const WindowOptions& options) override;
  bool is_open(WindowHandle) const override { return false; }
  bool activate(WindowHandle) override { return false; }
  bool is_key(WindowHandle) const override { return false; }
};

}  // namespace tq::hud

#pragma once
// The four ordinary windows the controller opens or brings forward, and the Dock icon that is
// shown while one of them is open.

#include <memory>
#include <optional>

#include "hud/controller_context.h"
#include "hud/windows.h"

namespace tq::hud {

// The four windows the controller opened, each the last one opened successfully, with a weak
// handle to its view. A slot is never cleared: a closed window is simply no longer open.
struct WindowSlots {
  std::optional<WindowHandle> main;
  std::optional<WindowHandle> settings;
  std::optional<WindowHandle> onboarding;
  std::optional<WindowHandle> login;
  std::weak_ptr<MainWindowPort> main_view;
  std::weak_ptr<SettingsPort> settings_view;
  std::weak_ptr<OnboardingPort> onboarding_view;
};

class ControllerWindows {
 public:
  explicit ControllerWindows(const ControllerContext& ctx) : ctx_(ctx) {}

  // Brings the kind's window to the front, or opens it; either way the Dock icon shows until no
  // window is open.
  void open(WindowKind kind);
  bool is_open(WindowKind kind) const;
  // The onboarding's view when its window is open on the practice step.
  std::shared_ptr<OnboardingPort> practice_view() const;
  bool onboarding_is_key() const;
  std::shared_ptr<MainWindowPort> main_view() const { return slots_.main_view.lock(); }
  std::shared_ptr<SettingsPort> settings_view() const { return slots_.settings_view.lock(); }
  const WindowSlots& slots() const { return slots_; }

 private:
  WindowOptions options(WindowKind kind) const;
  bool handle_open(const std::optional<WindowHandle>& handle) const;
  bool any_open() const;
  void watch_dock();

  const ControllerContext& ctx_;
  WindowSlots slots_;
};

}  // namespace tq::hud

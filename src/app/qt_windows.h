#pragma once
// The controller's four ordinary windows (main, settings, onboarding, sign-in) as top-level Qt
// windows: each opened with its size, minimum size and title, centred on the primary screen,
// around a view that start-up's factory builds. Start-up hands it to the controller.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hud/windows.h"

class QWidget;

namespace tq::app {

// A view built for a window: its root widget (parented to the window) and the handles the
// controller reaches it by. `keep` lives as long as the window, for whatever stands behind the
// handles; it is released when the window goes away, so the handles then expire.
struct BuiltView {
  QWidget* widget = nullptr;
  std::weak_ptr<hud::MainWindowPort> main;
  std::weak_ptr<hud::SettingsPort> settings;
  std::weak_ptr<hud::OnboardingPort> onboarding;
  std::shared_ptr<void> keep;
};

using ViewFactory = std::function<BuiltView(hud::WindowKind kind, QWidget* parent)>;

// Main thread only, with a QApplication.
class QtWindowSystem final : public hud::WindowSystem {
 public:
  explicit QtWindowSystem(ViewFactory factory);
  ~QtWindowSystem() override;
  QtWindowSystem(const QtWindowSystem&) = delete;
  QtWindowSystem& operator=(const QtWindowSystem&) = delete;

  base::Result<hud::OpenedWindow, std::string> open(const hud::WindowOptions& options) override;
  bool is_open(hud::WindowHandle handle) const override;
  bool activate(hud::WindowHandle handle) override;
  bool is_key(hud::WindowHandle handle) const override;

  // The window of a handle while it exists (tests look at it).
  QWidget* window(hud::WindowHandle handle) const;
  // For a factory that needs the window system itself; replaces the one given.
  void set_factory(ViewFactory factory);
  // Gives every open window of `kind` a new title (after a language change).
  void retitle(hud::WindowKind kind, const std::string& title);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::app

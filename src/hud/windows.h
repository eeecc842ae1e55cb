#pragma once
// The four ordinary windows the controller opens (main, settings, onboarding, sign-in): the
// options each is opened with, the toolkit operations the controller needs of them, and what it
// asks of the views inside. The Qt windows implement it in the program; tests use a recorder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tq::hud {

enum class WindowKind : std::uint8_t { Main, Settings, Onboarding, Login };

// "main", "settings", "onboarding" or "login", as the log lines name the window.
constexpr std::string_view window_name(WindowKind kind) {
  switch (kind) {
    case WindowKind::Main:
      return "main";
    case WindowKind::Settings:
      return "settings";
    case WindowKind::Onboarding:
      return "onboarding";
    case WindowKind::Login:
      return "login";
  }
  return "main";
}

// Points. The window is centred on the screen.
struct WindowOptions {
  WindowKind kind = WindowKind::Main;
  float width = 0;
  float height = 0;
  float min_width = 0;
  float min_height = 0;
  std::optional<std::string> title;
  // The toolkit's ordinary options, the same for all four windows.
  bool focus = true;
  bool show = true;
  bool movable = true;
  bool resizable = true;
  bool minimizable = true;
  bool opaque = true;
  friend bool operator==(const WindowOptions&, const WindowOptions&) = default;
};

// The toolkit's id of an opened window.
struct WindowHandle {
  std::uint64_t id = 0;
  friend bool operator==(const WindowHandle&, const WindowHandle&) = default;
};

// The main window's view, as the controller reaches it.
class MainWindowPort {
 public:
  virtual ~MainWindowPort() = default;
  virtual void show_history() = 0;
  // The history list reads the rows again (a row changed).
  virtual void refresh_history() = 0;
};

// The settings window's view.
class SettingsPort {
 public:
  virtual ~SettingsPort() = default;
  virtual void show_about_tab() = 0;
};

// The onboarding window's view.
class OnboardingPort {
 public:
  virtual ~OnboardingPort() = default;
  // The view shows its practice step.
  virtual bool on_practice_step() const = 0;
  // Puts a dictated text into the practice field.
  virtual void set_practice_text(const std::string& text) = 0;
};

// A window just opened, and the view inside it. The view handle matching the window's kind is
// set (none for the sign-in window); it expires when the window's view is destroyed.
struct OpenedWindow {
  WindowHandle handle;
  std::weak_ptr<MainWindowPort> main;
  std::weak_ptr<SettingsPort> settings;
  std::weak_ptr<OnboardingPort> onboarding;
};

// The application's windows, as the controller opens and finds them. Main thread only.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Opens a new window whose root wraps a new view of `options.kind`; the error is the toolkit's
  // display text.
  virtual base::Result<OpenedWindow, std::string> open(const WindowOptions& options) = 0;
  // Whether the window is among the application's open windows.
  virtual bool is_open(WindowHandle handle) const = 0;
  // Brings the window to the front and makes it key; false when it went away meanwhile.
  virtual bool activate(WindowHandle handle) = 0;
  // Whether the window is the application's key window.
  virtual bool is_key(WindowHandle handle) const = 0;
};

}  // namespace tq::hud

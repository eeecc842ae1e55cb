/*
 * Opens the ordinary windows on request and ties the Dock icon to them. An open request activates
 * the window its slot names if that is still open; otherwise it creates one and stores the new
 * handle and view. It then shows the Dock icon and starts a timer that repeats until no window is
 * left. Since slots keep the handles of closed windows, a filled slot proves nothing, and the
 * window system has to be asked.
 */
#include "hud/controller_windows.h"

#include <chrono>
#include <string>

#include "base/log.h"
#include "i18n/i18n.h"

namespace tq::hud {
namespace {

using namespace std::chrono_literals;

constexpr auto kDockCheck = 600ms;

// Gives a pointer to member rather than a reference, so that one mapping serves both open, which
// writes the slot, and the const is_open.
std::optional<WindowHandle> WindowSlots::*slot_of(WindowKind kind) {
  switch (kind) {
    case WindowKind::Settings:
      return &WindowSlots::settings;
    case WindowKind::Onboarding:
      return &WindowSlots::onboarding;
    case WindowKind::Login:
      return &WindowSlots::login;
    case WindowKind::Main:
      break;
  }
  return &WindowSlots::main;
}

}  // namespace

WindowOptions ControllerWindows::options(WindowKind kind) const {
  WindowOptions o;
  o.kind = kind;
  switch (kind) {
    case WindowKind::Main:
      o.width = 920;
      o.height = 640;
      o.min_width = 720;
      o.min_height = 520;
      o.title = ctx_.app.system->is_dev_build() ? "Talvo Quorl(Dev)" : "Talvo Quorl";
      break;
    case WindowKind::Settings:
      o.width = o.min_width = 660;
      o.height = o.min_height = 480;
      o.title = i18n::text("settings.window_title");
      break;
    case WindowKind::Onboarding:
      o.width = o.min_width = 520;
      o.height = o.min_height = 472;
      o.title = "Talvo Quorl";
      break;
    case WindowKind::Login:
      o.width = o.min_width = 400;
      o.height = o.min_height = 420;
      o.title = "Talvo Quorl";
      break;
  }
  return o;
}

void ControllerWindows::open(WindowKind kind) {
  ctx_.app.system->activate_app();
  // A reference into the slots, so the assignment after a successful open replaces the stale
  // handle in place.
  std::optional<WindowHandle>& handle = slots_.*slot_of(kind);
  if (handle_open(handle)) {
    // A window that went away since the check is not an error: the watcher finds it gone.
    ctx_.app.windows->activate(*handle);
  } else {
    auto opened = ctx_.app.windows->open(options(kind));
    // On failure the slot keeps its previous handle, and the return skips both the Dock icon and
    // its watch.
    if (!opened) {
      TQ_ERROR(kTarget, "open " + std::string(window_name(kind)) + " window: " + opened.error());
      return;
    }
    const OpenedWindow& window = opened.value();
    handle = window.handle;
    // The view is stored together with the handle, so that both belong to the same window; the
    // login window has no view to keep.
    if (kind == WindowKind::Main) slots_.main_view = window.main;
    if (kind == WindowKind::Settings) slots_.settings_view = window.settings;
    if (kind == WindowKind::Onboarding) slots_.onboarding_view = window.onboarding;
  }
  ctx_.app.system->set_dock_visible(true);
  watch_dock();
}

void ControllerWindows::watch_dock() {
  // Closing a window sends no notice here, so the icon can outlast the last window by up to about
  // one interval. A window opened between two checks keeps the chain going.
  ctx_.after(kDockCheck, [this] {
    if (any_open()) {
      watch_dock();
      return;
    }
    ctx_.app.system->set_dock_visible(false);
  });
}

bool ControllerWindows::handle_open(const std::optional<WindowHandle>& handle) const {
  return handle && ctx_.app.windows->is_open(*handle);
}

bool ControllerWindows::is_open(WindowKind kind) const {
  return handle_open(slots_.*slot_of(kind));
}

bool ControllerWindows::any_open() const {
  return handle_open(slots_.settings) || handle_open(slots_.onboarding) ||
         handle_open(slots_.login) || handle_open(slots_.main);
}

std::shared_ptr<OnboardingPort> ControllerWindows::practice_view() const {
  if (!handle_open(slots_.onboarding)) return nullptr;
  // The slot holds the view weakly, so it can be gone even when the window passed the check; that
  // gives null as well.
  std::shared_ptr<OnboardingPort> view = slots_.onboarding_view.lock();
  if (!view || !view->on_practice_step()) return nullptr;
  return view;
}

bool ControllerWindows::onboarding_is_key() const {
  return slots_.onboarding && ctx_.app.windows->is_key(*slots_.onboarding);
}

}  // namespace tq::hud
